#pragma once

#include <QString>
#include <QTime>

#include <functional>

struct Job;

// The texts of the job list: column layout, the texts derived from a job's state, and the
// number formats they are written with.
namespace JobTexts {

// Columns of a job row, in display order.
enum Column {
    ColName = 0,
    ColSize,
    ColCompleted,
    ColStatus,
    ColSpeed,
    ColPath,
    ColURL,
    ColOrignalName,
    ColConvertType,
    ColActionType,
    ColSizeSave,
    ColumnCount
};

inline const QString Pending = QStringLiteral("Pending...");
inline const QString Connecting = QStringLiteral("Connectting...");
inline const QString Preparing = QStringLiteral("Preparing...");
inline const QString Finished = QStringLiteral("Finished! ");
inline const QString Cancelled = QStringLiteral("Cancelled!");
inline const QString NoSpeed = QStringLiteral(" - ");
inline const QString ActionDownload = QStringLiteral("Download");
inline const QString ActionConvert = QStringLiteral("Convert");
inline const QString Unknown = QStringLiteral("unknown");
inline const QString FileSizePrefix = QStringLiteral("File Size:");
inline const QString NoConversionPrefix = QStringLiteral("Original Format(No Conversion)");
inline const QString RestartsFromBeginning =
    QStringLiteral("Started again, this job restarts from the beginning.");
inline const QString RetryingSoon = QStringLiteral("It is tried again shortly.");
inline const QString InterruptedReason =
    QStringLiteral("Tessaly ended while this job ran; Start continues it.");
inline const QString CredentialsNotKept =
    QStringLiteral("The page's cookies and credentials could not be kept in a keyring: after a "
                   "restart, resuming may need the page opened again.");
inline const QString RestartFinishedQuestion =
    QStringLiteral("\"%1\" has already been downloaded. Download it again?");

// ---- a job's texts ----

// The text of one column of the job's row.
QString columnText(const Job& job, int column);
QString statusText(const Job& job);
// The bytes the Completed column shows: for an unfinished download, what its ".part" holds
// (its piece map), else what the job reported last; -1 for nothing.
qint64 completedBytes(const Job& job);
// What is shown beside the status text: why a job that is not running does not run.
enum class Mark { None, Stopped, Failed, Interrupted };
Mark stateMark(const Job& job);
// The tip of every column: why the job failed or was interrupted (and whether it is tried again
// by itself), for a stopped RTMP download or conversion that starting it again restarts it from
// the beginning (only HTTP downloads and streams resume), and that credentials live in memory
// only. Empty for any other job.
QString toolTip(const Job& job);
// Starting the job again begins anew instead of continuing where it stopped.
bool restartsFromBeginning(const Job& job);
// The percentage drawn behind the status text, or -1 when the status shows none.
int progressPercent(const Job& job);

// Running for the commands (Stop on, Start off): the status shows a percentage.
bool commandsRunning(const Job& job);
// Counted when the exit asks whether jobs still run: waiting, or showing a percentage.
bool unfinishedAtExit(const Job& job);

// What a double click on a row does: Stop while the status tells of an activity (waiting,
// connecting, downloading, preparing, converting), Play a finished job, Start any other.
enum class DoubleClick { Stop, Play, Start };
DoubleClick doubleClickAction(const Job& job);

// ---- number formats ----

// "Downloading (" + percent + ")".
QString downloadingText(const QString& percent);
// "Converting (45%)": the part converted of the source's seconds, a source without a duration
// counting as 120 seconds and anything beyond the end as 100%.
QString convertingText(qint32 grossTime, qint32 currentTime);
// The whole percent of convertingText.
int convertingPercent(qint32 grossTime, qint32 currentTime);
// "Original Format(No Conversion)(*." + extension + ")".
QString noConversionCaption(const QString& extension);

// bytes / 1024 / 1024 as "0.00" and "MB", with the system's decimal separator: 12.34MB.
QString megabytesText(double bytes);
// The size in megabytes, or "unknown" for -1.
QString sizeText(qint64 bytes);
// "File Size:" and sizeText.
QString fileSizeCaption(qint64 fileSize);
// Bytes per millisecond as a whole number and "KB/S".
QString speedText(qint32 speed);
// The fraction received as a whole percent: "46%". Empty when total is not positive (the
// division has no result).
QString percentText(qint64 current, qint64 total);
// The whole number a percent text starts with.
int percentNumber(const QString& percentText);
// "Disk Space:" and the gigabytes cut (not rounded) two characters after the decimal point,
// and "GB".
QString diskSpaceText(double gigabytes);

// "Key" and the time of day with every ":" removed; when that key is taken (two jobs within the
// same second), "_2", "_3", ... is appended until it is free.
QString newKey(const QTime& time, const std::function<bool(const QString&)>& taken);

} // namespace JobTexts
