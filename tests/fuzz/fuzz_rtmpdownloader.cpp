// libFuzzer target over the RTMP engine's reading of rtmpdump's output: the progress figure of a
// chunk, and "download complete" found across the ends of chunks. The first byte of the input
// gives the chunk size (1 to 64 bytes); the rest is the output, decoded as UTF-8 and handed to
// the engine chunk by chunk as its runner hands it on. Rules:
// - every chunk reports the figure that parseRtmpOutput() reads from it, a finite one;
// - completion is reported exactly for the chunks in which "download complete" ends, in the
//   whole output so far, whatever its split.
#include "FuzzRequire.h"
#include "convert/ProcessRunner.h"
#include "download/RtmpEngine.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringDecoder>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const qsizetype chunkSize = (data[0] & 0x3F) + 1;
    const QByteArray output(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString complete = QStringLiteral("download complete");

    RtmpEngine downloader;
    double reported = -1;
    QObject::connect(&downloader, &RtmpEngine::progress,
                     [&reported](double kBytes) { reported = kBytes; });

    QStringDecoder decoder(QStringDecoder::Utf8);
    QString seen; // every chunk so far, lower-cased as the engine reads them
    for (qsizetype at = 0; at < output.size(); at += chunkSize) {
        const QString chunk = decoder.decode(output.mid(at, chunkSize));
        const QString lower = chunk.toLower();
        const qsizetype chunkStart = seen.size();
        seen += lower;

        reported = -1;
        emit downloader.runner()->output(chunk);
        const RtmpEngine::Output parsed = RtmpEngine::parseRtmpOutput(lower);
        FUZZ_REQUIRE(std::isfinite(parsed.kBytes));
        FUZZ_REQUIRE(reported == parsed.kBytes && downloader.currentKBytes() == parsed.kBytes);

        const qsizetype last = seen.lastIndexOf(complete);
        const bool endsHere = last >= 0 && last + complete.size() > chunkStart;
        FUZZ_REQUIRE(downloader.completeFlag() == endsHere);
    }
    return 0;
}
