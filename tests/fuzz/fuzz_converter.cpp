// libFuzzer target over the converter's reading of FFmpeg's output ("Duration: " and "time=").
// The first byte of the input gives the chunk size (1 to 128 bytes) and, in its top bit, whether
// the conversion is being cancelled; the rest is the output, decoded as UTF-8 and handed to the
// converter chunk by chunk as its runner hands it on. Rules: nothing the output says can crash
// the reader or overflow its figures, a progress is never negative, and a cancelled conversion
// tells no progress.
#include "FuzzRequire.h"
#include "convert/Converter.h"
#include "convert/ProcessRunner.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const qsizetype chunk = (data[0] & 0x7F) + 1;
    const bool cancel = data[0] & 0x80;
    const QByteArray output(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    Converter converter{QString()};
    int progresses = 0;
    int cancellations = 0;
    QObject::connect(&converter, &Converter::converting, [&](qint32, qint32 progress) {
        FUZZ_REQUIRE(progress >= 0);
        ++progresses;
    });
    QObject::connect(&converter, &Converter::cancelled, [&] { ++cancellations; });
    if (cancel)
        converter.cancelConvert();

    QStringDecoder decoder(QStringDecoder::Utf8);
    for (qsizetype at = 0; at < output.size(); at += chunk)
        emit converter.runner()->output(decoder.decode(output.mid(at, chunk)));
    emit converter.runner()->output(QString());
    FUZZ_REQUIRE(!cancel || progresses == 0);
    FUZZ_REQUIRE(cancel || cancellations == 0);
    return 0;
}
