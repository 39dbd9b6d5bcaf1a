#pragma once

#include <QString>
#include <QTime>

#include <functional>

// The texts of the job list: column layout, state texts and number formats. A job has no state
// of its own beyond these texts, so every reader and writer of a row goes through here.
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
};

inline const QString Pending = QStringLiteral("Pending...");
inline const QString Connecting = QStringLiteral("Connectting...");
inline const QString Finished = QStringLiteral("Finished! ");
inline const QString Cancelled = QStringLiteral("Cancelled!");
inline const QString NoSpeed = QStringLiteral(" - ");
inline const QString ActionDownload = QStringLiteral("Download");
inline const QString ActionConvert = QStringLiteral("Convert");
inline const QString Unknown = QStringLiteral("unknown");
inline const QString FileSizePrefix = QStringLiteral("File Size:");
inline const QString NoConversionPrefix = QStringLiteral("Original Format(No Conversion)");

// "Downloading (" + percent + ")".
QString DownloadingText(const QString& percent);
// "Original Format(No Conversion)(*." + extension + ")".
QString NoConversionCaption(const QString& extension);

// bytes / 1024 / 1024 as "0.00" and "MB", with the system's decimal separator: 12.34MB.
QString MegabytesText(double bytes);
// "File Size:" and the size in megabytes, or "unknown" for -1.
QString FileSizeCaption(qint64 fileSize);
// Bytes per millisecond as a whole number and "KB/S".
QString SpeedText(qint32 speed);
// The fraction received as a whole percent: "46%". Empty when total is not positive (the
// division has no result).
QString PercentText(qint64 current, qint64 total);
// The whole number a percent text starts with.
int PercentNumber(const QString& percentText);
// "Disk Space:" and the gigabytes cut (not rounded) two characters after the decimal point,
// and "GB".
QString DiskSpaceText(double gigabytes);

// Running for the commands: the text holds "%" or is blank.
bool IsRunning(const QString& status);
// Counted as unfinished when the application exits.
bool IsUnfinishedAtExit(const QString& status);
bool IsWaiting(const QString& status);
bool IsEnded(const QString& status);

// What a double click on a row does, by its state text.
enum class DoubleClick { Stop, Play, Start };
DoubleClick DoubleClickAction(const QString& status);

// The time of day as the system writes it in its long time format, without a time zone.
QString TimeOfDayText(const QTime& time);
// "Key" and the time of day with every ":" removed; when that key is taken (two jobs within the
// same second), "_2", "_3", ... is appended until it is free.
QString NewKey(const QTime& time, const std::function<bool(const QString&)>& taken);

} // namespace JobTexts
