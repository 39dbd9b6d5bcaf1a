#pragma once

#include "ui/JobDialog.h"

class ConversionRun;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidgetItem;
class SkinnedComboBox;

// The convert dialog: the user picks an input file, a format and an output folder, and the
// conversion becomes a job of the job list that runs at once or waits for a slot. The
// scheduler makes hidden instances of it to start a queued or stopped conversion row.
class NewConvertDialog : public JobDialog {
    Q_OBJECT
public:
    // Creating the dialog loads it.
    explicit NewConvertDialog(QWidget* parent = nullptr);
    ~NewConvertDialog() override;

    static const QString Caption;
    static const QString InputFilter;
    static const QString CompanionPage;

    // The scheduler's start of a conversion row: a hidden dialog filled from the row.
    static void RestartRow(QTreeWidgetItem* item);

    QLineEdit* txtInputFile;
    QPushButton* Command_addfile;
    SkinnedComboBox* ComboConvertType;
    QLineEdit* txtOutputPath;
    QPushButton* BtnBrowse;
    QPushButton* btnLink;
    QPushButton* btnConvert;
    QPushButton* btnCancel;
    QTimer* tmrConvert;
    ConversionRun* AVCCTL1;

    bool conversionRunning() const override;
    void ConvertFLVStop() override;

public slots:
    void btnConvert_Click();
    void Command_addfile_Click();
    void BtnBrowse_Click();
    void btnCancel_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    // Holds back the deletion asked for while the conversion runs in a nested loop below this
    // dialog's own handler; it happens once the conversion has returned.
    bool event(QEvent* event) override;

private:
    void Form_Load();
    void ComboConvertType_Change();
    void txtInputFile_Change();
    void txtOutputPath_Change();
    void tmrConvert_Timer();
    void AVCCTL1_Progress(qint32 GrossTime, qint32 CurrentTime);
    void AVCCTL1_Status(const QString& StatusText);
    // The conversion has returned: a usable output finishes the job, anything else fails it.
    void conversionEnded();

    bool m_inConvert = false;
    bool m_deleteAfterConvert = false;
    bool m_stopped = false;
    QString m_error;
};
