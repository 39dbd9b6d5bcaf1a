#pragma once

#include "jobs/Job.h"
#include "monitor/Offer.h"
#include "ui/JobSelection.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QComboBox;
class QFrame;
class QHelpEvent;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QModelIndex;
class QTreeView;
class QWidget;
class JobDetails;
class JobFileCommands;
class JobFilterModel;
class JobListModel;
class JobQueue;
class PictureButton;

// The job page of the main window: the list over the queue's model (sorted and filtered as the
// user chooses), the command buttons, the filter, the list's menus and the details of the
// current job. Every command goes to the queue and acts on all selected jobs; the commands'
// enabled states follow the selection.
class JobListPage : public QObject {
    Q_OBJECT
public:
    // The list goes into frame, the command buttons, the filter and the menus onto window.
    JobListPage(JobQueue& queue, QWidget* window, QFrame* frame);

    QTreeView* view() const { return m_view; }
    JobListModel* model() const { return m_model; }
    JobFilterModel* filterModel() const { return m_filter; }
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
    // Places the command buttons and the filter for a window width.
    void placeControls(int windowWidth);
    // The columns' widths, order, visibility and sort, and the filter, as saveState() gave them.
    QByteArray saveState() const;
    void restoreState(const QByteArray& state);
    // Keys of the selected jobs, in the list's order.
    QStringList selectedKeys() const;

signals:
    // A job came into the list: the window shows the job page.
    void jobAddedToList();
    // "Convert Selected Item" for the selected job's existing file.
    void convertRequested(const QString& file);
    // "New download": the window asks for an address.
    void newDownloadRequested();
    // An address pasted into the list.
    void addressPasted(const QString& address);
    // "Download again": the job's address offered anew.
    void downloadAgainRequested(const Offer& offer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void startSelected();
    void stopSelected();
    void deleteSelected();
    void showLocation();
    void playSelected();
    void copySelectedUrl();
    void convertSelected();
    void downloadAgain();
    // "Speed limit…": one limit for every selected download.
    void limitSelected();
    void doubleClicked();
    void jobAdded(const QString& key);
    void jobUpdated(const QString& key, Job::Changes what);
    void showHeaderMenu(const QPoint& pos);

private:
    void buildCommandButtons(QWidget* window);
    void buildFilter(QWidget* window);
    // The row menu, and the one off the rows.
    void buildMenus(QWidget* window);
    // Deletes the jobs, and their finished files when asked.
    void removeJobs(const QStringList& keys, bool withFiles);
    bool keyPressed(QKeyEvent* event);
    // A cell's whole text when it is cut, with the job's failure under it.
    bool showCellToolTip(QHelpEvent* event);
    // Command states from the selected jobs.
    void resetCommandStates();
    // A row chosen by click; a right button opens the menu.
    void rowClicked(const QModelIndex& index);
    // An empty list offers nothing to start, stop or delete.
    void emptyListClicked();
    void noSelection();
    // The commands of a job just started: Stop on, Start off.
    void showStarted();

    JobQueue& m_queue;
    QWidget* m_window;
    JobListModel* m_model;
    JobFilterModel* m_filter;
    QTreeView* m_view;
    JobDetails* m_details;
    JobFileCommands* m_files;
    JobSelection m_selection;
    QWidget* m_viewport = nullptr;
    QString m_downloadFolder;
    // The last mouse press on the list was made with the right button.
    bool m_rightButtonDown = false;

    PictureButton* SpeedBtnNew;
    PictureButton* SpeedBtnStart;
    PictureButton* SpeedBtnStop;
    PictureButton* SpeedBtnDelete;
    PictureButton* SpeedBtnLocation;
    QComboBox* comboFilter;
    QLineEdit* txtFilter;
    QMenu* mnuMain;
    QMenu* mnuList;
    QAction* mnuResume;
    QAction* mnuStop;
    QAction* mnuPlay;
    QAction* mnuConvert;
    QAction* mnuCopyURL;
    QAction* mnuDelete;
    QAction* mnuLocation;
    QAction* mnuAgain;
    QAction* mnuSpeedLimit;
    QAction* mnuNew;
};
