#pragma once

#include "settings/Options.h"

#include <QDialog>

class QSpinBox;

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class OptionsStore;

// The options window: a form over a copy of the store's options. Showing it fills it from the
// store; Apply and OK hand the edited options back to the store, Cancel and the close box
// discard them.
class OptionsWindow : public QDialog {
    Q_OBJECT
public:
    explicit OptionsWindow(OptionsStore& store, QWidget* parent = nullptr);

    static constexpr int PageCount = 3;

    // The options as the form holds them now.
    Options edited() const;

signals:
    // "Check for update": start-up's update check answers it.
    void checkForUpdateRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private slots:
    bool apply();
    void applyAndHide();
    void cancel();
    void restoreDefaults(int page);
    void browseForFolder();
    void selectNextTab();
    void tabChanged(int index);
    void adFilterToggled();
    void fileSizeChanged();
    void downloadFolderChanged();
    void enableApply();
    // The store changed beside the form (the tray's monitor switch).
    void storeChanged();

private:
    void buildControls();
    void connectHandlers();
    // Puts the values into the controls; Apply stays off.
    void fill(const Options& options);

    OptionsStore& m_store;
    // What the form was filled from: the keys it does not show keep their values.
    Options m_copy;

    QTabWidget* tbsOptions;
    QWidget* picOptions[PageCount];
    QPushButton* cmdReset[PageCount];
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QPushButton* cmdApply;

    QCheckBox* chkEnableEngine;
    QCheckBox* chkStartStartUp;
    QCheckBox* chkMinimizetoTray;
    QCheckBox* chkClosetoTray;
    // Says why the two tray boxes act as plain minimise and close.
    QLabel* lblNoTray;
    QCheckBox* chkNotifyJobEnd;
    QCheckBox* chkWatchClipboard;
    QPushButton* cmdCheckNow;
    QLabel* lblUpdate;
    QComboBox* cboUpdate;

    QPlainTextEdit* txtFileTypes;
    QCheckBox* Check_adfilter;
    QLineEdit* txtFileSize;

    QLineEdit* txtDownloadPath;
    QPushButton* btnBrowserForFolder;
    QCheckBox* chkDeleteOriginalFile;
    QCheckBox* chkRetryFailed;
    QCheckBox* chkResumeAtStart;
    QComboBox* cboFileExistedAction;
    QComboBox* cboJobs;
    QComboBox* cboConnections;
    QSpinBox* spnSpeedLimit;
};
