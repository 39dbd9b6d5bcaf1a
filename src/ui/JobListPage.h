#pragma once

#include "jobs/Job.h"

#include <QHash>
#include <QObject>
#include <QString>

class QAction;
class QFrame;
class QHelpEvent;
class QMenu;
class QModelIndex;
class QTreeView;
class QWidget;
class JobListModel;
class JobQueue;
class PictureButton;

// The job page of the main window: the list over the queue's model, the four command buttons
// and the list's menu. Every command goes to the queue, and the commands' enabled states follow
// the selected job.
class JobListPage : public QObject {
    Q_OBJECT
public:
    // The list goes into frame, the command buttons and the menu onto window.
    JobListPage(JobQueue& queue, QWidget* window, QFrame* frame);

    QTreeView* view() const { return m_view; }
    JobListModel* model() const { return m_model; }
    // Puts the model into the list and gives the columns their widths.
    void createColumns();
    // The skinned header, and the plain one back at unload.
    void skinHeader();
    void unskinHeader();
    void setCommandsVisible(bool visible);
    // The pointer rests over the title and navigation area: the commands are off until a job is
    // selected again; Location stays.
    void disableCommands();
    // What Location shows while the list is empty.
    void setDownloadFolder(const QString& folder) { m_downloadFolder = folder; }

signals:
    // A job came into the list: the window shows the job page.
    void jobAddedToList();
    // "Convert Selected Item" for the selected job's existing file.
    void convertRequested(const QString& file);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void startSelected();
    void resumeSelected();
    void stopSelected();
    void stopFromMenu();
    void deleteSelected();
    void deleteFromMenu();
    void showLocation();
    void playSelected();
    void copySelectedUrl();
    void convertSelected();
    void doubleClicked();
    void jobAdded(int row);
    void jobChanged(int row);

private:
    const Job* selectedJob() const;
    QString selectedKey() const;
    // The selected job's file on disk: its folder and name.
    QString selectedFile() const;
    void selectRow(int row);
    // A cell's whole text when it is cut, with the job's failure under it.
    bool showCellToolTip(QHelpEvent* event);
    // Command states from the selected job.
    void resetCommandStates();
    // A row chosen by click or key; byMouse selects it first and lets a right button open the
    // menu.
    void rowClicked(const QModelIndex& index, bool byMouse);
    // An empty list offers nothing to start, stop or delete.
    void emptyListClicked();
    // The job of row started or was queued: its commands are those of a running job when it is
    // the selected one.
    void jobStarted(int row);

    JobQueue& m_queue;
    QWidget* m_window;
    JobListModel* m_model;
    QTreeView* m_view;
    QWidget* m_viewport = nullptr;
    QString m_downloadFolder;
    // The state last seen per job key: a start or an end sets the commands, progress does not.
    QHash<QString, Job::State> m_lastStates;
    // The last mouse press on the list was made with the right button.
    bool m_rightButtonDown = false;

    PictureButton* SpeedBtnStart;
    PictureButton* SpeedBtnStop;
    PictureButton* SpeedBtnDelete;
    PictureButton* SpeedBtnLocation;
    QMenu* mnuMain;
    QAction* mnuResume;
    QAction* mnuStop;
    QAction* mnuPlay;
    QAction* mnuConvert;
    QAction* mnuCopyURL;
    QAction* mnuDelete;
    QAction* mnuLocation;
};
