#pragma once

#include "convert/Converter.h"
#include "convert/FormatProfiles.h"

#include <QObject>
#include <QString>

#include <optional>

// One converter engine behind the small interface that conversion jobs use: convert a file into
// a format by caption, reserve the output name beforehand, stop, and hear about progress and the
// end.
//
// start() returns at once; every signal of a run arrives after it has returned, and each run
// ends with exactly one finished(), whatever its end (done, failed, stopped, or not started),
// when result() is valid.
class ConversionEngine : public QObject {
    Q_OBJECT
public:
    // programFolder: the folder holding the converter program (the application folder).
    explicit ConversionEngine(const QString& programFolder, QObject* parent = nullptr);

    // Reserves the output name for converting source into format: the first free
    // "<base>(n).<ext>" in outputFolder (which ends with the folder separator), created empty on
    // disk so that it stays taken. False, with nothing reserved, when the caption names no
    // profile.
    bool reserveTarget(const QString& format, const QString& source, const QString& outputFolder);
    // Converts source into format, into the reserved target (reserving one first when there is
    // none). Ignored while busy().
    void start(const QString& format, const QString& source, const QString& outputFolder);
    // Stops the running conversion (its finished() follows) and forgets the target's name.
    void stop();

    // Full path and file name of the output.
    QString targetFile() const { return m_targetFile; }
    QString targetFileName() const { return m_targetFileName; }
    // Takes an output reserved earlier, as a resumed conversion does.
    void setTarget(const QString& fullPath);

    // The custom format's fields, used when the caption is "Custom Format".
    CustomFormat customFormat() const { return m_custom; }
    void setCustomFormat(const CustomFormat& custom) { m_custom = custom; }

    // From start() until its finished().
    bool busy() const { return m_busy; }
    // How the last run ended: only Finished means a usable output.
    Converter::ConvertResult result() const { return m_result; }
    bool succeeded() const { return m_result == Converter::ConvertResult::Finished; }
    Converter* engine() const { return m_engine; }

    // "Converting (45%)": the part converted of the source's seconds, a source without a
    // duration counting as 120 seconds and anything beyond the end as 100%.
    static QString convertingText(qint32 total, qint32 current);

signals:
    void progress(qint32 total, qint32 current);
    // "Cancelled", "Done", or the engine's error text.
    void status(const QString& text);
    void startFailed(const QString& message);
    void finished();

private:
    std::optional<QString> extensionOf(const QString& format) const;
    void reserveTargetName(const QString& source, const QString& outputFolder,
                           const QString& extension);
    void end(Converter::ConvertResult result, const QString& statusText);

    Converter* m_engine;
    CustomFormat m_custom;
    QString m_targetFile;
    QString m_targetFileName;
    Converter::ConvertResult m_result = Converter::ConvertResult::None;
    bool m_busy = false;
    bool m_stopped = false;
};
