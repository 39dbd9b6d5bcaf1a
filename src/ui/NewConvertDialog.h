#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class JobQueue;
class OptionsStore;
class SkinnedComboBox;

// The convert dialog: a form where the user picks an input file, a format and an output folder;
// Convert hands the conversion to the queue, where it runs at once or waits for a slot.
class NewConvertDialog : public QDialog {
    Q_OBJECT
public:
    // inputFile: the file to convert, or "" for the user to choose.
    NewConvertDialog(JobQueue& queue, const OptionsStore& options,
                     const QString& inputFile = QString(), QWidget* parent = nullptr);

    static const QString Caption;
    static const QString InputFilter;
    static const QString CompanionPage;

signals:
    // Convert was pressed, whether or not a job came of it: the window shows its job page.
    void convertPressed();

private slots:
    void convert();
    void addFile();
    void browse();
    void formatChanged();
    void inputFileChanged();
    void outputFolderChanged();

private:
    QString optionsDownloadFolder() const;

    JobQueue& m_queue;
    const OptionsStore& m_options;

    QLineEdit* txtInputFile;
    QPushButton* Command_addfile;
    SkinnedComboBox* ComboConvertType;
    QLineEdit* txtOutputPath;
    QPushButton* BtnBrowse;
    QPushButton* btnLink;
    QPushButton* btnConvert;
    QPushButton* btnCancel;
};
