#pragma once

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QPair>
#include <QString>

#include "download/PieceMap.h"
#include "download/RequestHeaders.h"
#include "platform/OwnedFile.h"

// One job of the list: a download (optionally converted afterwards) or a conversion. Its state
// lives here; the list's texts are derived from it (JobTexts), never read back.
struct Job {
    enum class Kind { Download, Convert };
    enum class State {
        Pending,     // waits for a free slot ("Pending...")
        Connecting,  // the transfer has started, nothing received yet ("Connectting...")
        Downloading, // bytes arrive ("Downloading (46%)")
        Preparing,   // a conversion waits for its converter ("Preparing...")
        Converting,  // the converter runs ("Converting (45%)")
        Finished,    // "Finished! "
        Cancelled,   // stopped by the user ("Cancelled!")
        Failed,      // ended by an error; failureReason says why ("Cancelled!")
        NotStarted,  // accepted without "Download immediately" ("Cancelled!")
        Interrupted, // was running when the application ended or crashed ("Cancelled!")
    };
    // How a download fetches its bytes; a restored job fetches the same way, so that one kind's
    // bytes never land in another's file.
    enum class Transfer {
        File,      // one HTTP body
        Segmented, // an HTTP body in ranges, continued from the piece map
        Stream,    // a streaming playlist's segments, joined
        Rtmp,      // an RTMP stream through the RTMP engine
    };
    using Headers = RequestHeaders;
    // What one report of a job touched: its listeners act on that instead of comparing with
    // what they saw before.
    enum class Change : quint8 {
        State = 0x01,       // state, failure reason, automatic retry
        Progress = 0x02,    // bytes, percent, speed, pieces, conversion seconds
        File = 0x04,        // name and size
        SpeedLimit = 0x08,  // the job's own speed limit
        Credentials = 0x10, // kept or fetched credentials
    };
    Q_DECLARE_FLAGS(Changes, Change)

    // Unique among the jobs, compared without regard to case ("Key" + time of day).
    QString key;
    Kind kind = Kind::Download;
    State state = State::Pending;
    QString failureReason;
    // A failed job: the cause may pass (the network, a server error), so trying again may help.
    bool retryMayHelp = false;
    // Automatic attempts since the user last started the job (kept in memory only).
    int retries = 0;
    // An automatic attempt is due: the failure is not final yet (kept in memory only).
    bool retryScheduled = false;

    // Download: the address, the RTMP play path ("" for HTTP) and the request's headers.
    QString address;
    QString rtmpPlayPath;
    // Referer, User-Agent and Origin are saved with the job; Cookie and Authorization are kept
    // in the desktop's keyring or in memory only, never in the list and never logged.
    Headers requestHeaders;
    // The credentials could be kept nowhere but in memory: after a restart a resume may need
    // the page again.
    bool credentialsInMemoryOnly = false;
    // The credentials are in the desktop's keyring, under the job's key.
    bool credentialsInKeyring = false;
    // They are being fetched from there: the job waits for them (kept in memory only).
    bool awaitingCredentials = false;
    // What the download's ".part" already holds, so Resume continues where it stopped. For a
    // stream: the finished segments, one index each.
    PieceMap pieces;
    // A streaming playlist (HLS or DASH): its segments are fetched and joined into the file.
    // streamBandwidth names the chosen quality (0: the best).
    bool stream = false;
    qint64 streamBandwidth = 0;
    // Download: KiB per second this job may take at most, besides the global limit; 0: no
    // limit of its own.
    int speedLimit = 0;

    // Folder of the file, ending in "/".
    QString folder;
    // The file as it is now: the download's name, the conversion's output once it converts.
    QString name;
    // Download: the saved file's name. Conversion: the input file's full path.
    QString originalName;
    // Conversion: the output name reserved when the job was added; every run writes it.
    QString outputName;
    // Download: the name and extension asked for, before a number made the name unique.
    QString requestedBase;
    QString extension;
    // Download: a run of this job created its file, so finding it on disk is no reason to move
    // to another name.
    bool createdFile = false;
    // Download: the file the job made at its name (its empty reservation, or once finished the
    // saved file), known again by device, inode and size; only that file is the job's to write.
    OwnedFile::Identity fileIdentity;
    // The format caption chosen for it ("Original Format(No Conversion)(*.flv)" and alike).
    QString format;

    // The size shown for the job, and the size it was offered with; -1 is "unknown".
    qint64 size = -1;
    qint64 offeredSize = -1;
    // Bytes written so far (or the converted file's size); -1 before anything was reported.
    qint64 completedBytes = -1;
    // Download progress: bytes per millisecond and the whole percent last shown (-1: none).
    qint32 speed = 0;
    int percent = -1;
    // Conversion progress: the source's seconds and the seconds converted.
    qint32 convertTotal = 0;
    qint32 convertDone = 0;
    // The job ran at some time, so its speed column shows " - " when it does not run.
    bool hasRun = false;

    bool isDownload() const { return kind == Kind::Download; }
    bool isRtmp() const { return !rtmpPlayPath.isEmpty(); }
    Transfer transfer() const {
        if (isRtmp())
            return Transfer::Rtmp;
        if (stream)
            return Transfer::Stream;
        return pieces.total >= 0 && !pieces.ifRange().isEmpty() ? Transfer::Segmented
                                                                : Transfer::File;
    }
    // Holds a slot and may write its files.
    bool isActive() const {
        return state == State::Connecting || state == State::Downloading ||
               state == State::Preparing || state == State::Converting;
    }
    bool isEnded() const { return !isActive() && state != State::Pending; }
    // Ended without finishing: Start continues it.
    bool isUnfinished() const { return isEnded() && state != State::Finished; }
    // Holds on to its file's name (and its ".part"): it may write it now or when it is started
    // again. A finished job's file is on disk, which keeps its name from others by itself.
    bool ownsName() const { return state != State::Finished; }
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Job::Changes)
