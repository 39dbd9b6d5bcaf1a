#pragma once

#include <QDialog>
#include <QString>

class HttpDownloader;

// A window that hosts one job of the job list while it runs, hidden, registered in the main
// window's WorkingForms under its row's key. The scheduler's commands reach the job through
// here.
class JobDialog : public QDialog {
    Q_OBJECT
public:
    explicit JobDialog(QWidget* parent = nullptr);

    // Key of the job row; empty until the job exists.
    QString FileKey;
    // Made by the scheduler for an existing row.
    bool IsResume = false;
    // The job has to wait for a free slot.
    bool Waitting = false;
    // A progress report has arrived and the download has not ended.
    bool IsDownloading = false;
    // A conversion runs.
    bool IsConvertting = false;

    // The download engine; nullptr for a conversion job.
    virtual HttpDownloader* engine() { return nullptr; }
    // A transfer was started and has not ended, with or without progress so far.
    virtual bool transferRunning() const { return false; }
    // A conversion runs or is about to start.
    virtual bool conversionRunning() const { return IsConvertting; }
    // Something of this job still runs and will write its row.
    bool jobAlive() const { return transferRunning() || conversionRunning(); }
    // Stops the conversion (or the steps leading to it).
    virtual void ConvertFLVStop() {}

    // Hides the dialog, takes it out of WorkingForms and deletes it once control returns to the
    // event loop; its events are ignored from here on. Repeated calls do nothing.
    void Unload();
    bool IsLoaded() const { return !m_unloaded; }

private:
    bool m_unloaded = false;
};
