#pragma once

#include "settings/IniFile.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

// The options window and, at the same time, the live store of every option: the other
// windows read an option from its control here. It is loaded hidden at start-up and stays
// loaded; closing it with the window's close box unloads it, and the next use loads it
// (and reads setting.ini) again.
class OptionsWindow : public QDialog {
    Q_OBJECT
public:
    // Loads the window on first use.
    static OptionsWindow* instance();
    static bool isLoaded();
    // Unloads the window as its close box does.
    static void unload();

    bool NeedCheckUpdate() const;

    IniFile mINI;
    QString RunDay;
    long RunDays = 0;
    QString homeDriveRoot;
    QString applicationFolder;

    QTabWidget* tbsOptions;
    QWidget* picOptions[3];
    QPushButton* cmdReset[3];
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QPushButton* cmdApply;

    QCheckBox* chkEnableEngine;
    QCheckBox* chkStartStartUp;
    QCheckBox* chkMinimizetoTray;
    QCheckBox* chkClosetoTray;
    QPushButton* cmdCheckNow;
    QLabel* lblUpdate;
    QComboBox* cboUpdate;

    QPlainTextEdit* txtFileTypes;
    QCheckBox* Check_adfilter;
    QLineEdit* txtFileSize;

    QLineEdit* txtDownloadPath;
    QPushButton* btnBrowserForFolder;
    QCheckBox* chkDeleteOriginalFile;
    QComboBox* cboFileExistedAction;
    QComboBox* cboJobs;

    // The designed text of the file-type box (with its two line breaks).
    static const QString DesignedFileTypes;
    // The reset list of monitored types.
    static const QString ResetFileTypes;

public slots:
    void cmdApply_Click();
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdReset_Click(int index);
    void btnBrowserForFolder_Click();
    void selectNextTab();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    OptionsWindow();
    void buildControls();
    void connectHandlers();
    void Form_Load();
    void updateStartDays();
    void tbsOptions_Click(int index);
    void Check_adfilter_Click();
    void txtFileSize_Change();
    void txtDownloadPath_Change();
    void enableApply();
    QString readKey(const QString& section, const QString& key);
    bool writeKey(const QString& section, const QString& key, const QString& value);

    static OptionsWindow* s_instance;
};
