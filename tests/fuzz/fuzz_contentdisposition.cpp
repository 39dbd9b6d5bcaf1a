// libFuzzer target over the Content-Disposition reader: the input is one header value as a server
// sends it. Rules:
// - the file name never holds a folder part, and is never "." or "..";
// - the file name has no surrounding white space;
// - the type is lower-cased and holds no separator.
#include "FuzzRequire.h"
#include "download/ContentDisposition.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ContentDisposition disposition(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString name = disposition.fileName();
    FUZZ_REQUIRE(!name.contains(u'/') && !name.contains(u'\\'));
    FUZZ_REQUIRE(name != u"." && name != u"..");
    FUZZ_REQUIRE(name == name.trimmed());
    const QString type = disposition.type();
    FUZZ_REQUIRE(type == type.toLower());
    FUZZ_REQUIRE(!type.contains(u';') && !type.contains(u'='));
    return 0;
}
