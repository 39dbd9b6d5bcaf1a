/*
 * Drives the job list page: a QTreeView showing the queue's jobs through a filter model, plus a
 * details pane, command buttons, filter controls and context menus. The constructor builds the
 * view and the widgets. The view only gets its model in createColumns, which also connects the
 * selection signals. From then on, selection changes, queue signals and mouse and key events all
 * end in resetCommandStates or noSelection, which enable buttons and menu items from the selected
 * jobs' states. The commands act on the selection's keys through the queue, the file commands and
 * the dialogs.
 */
#include "ui/JobListPage.h"

#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "platform/InstanceChannel.h"
#include "ui/DeleteJobsDialog.h"
#include "ui/JobDetails.h"
#include "ui/JobFileCommands.h"
#include "ui/JobFilterModel.h"
#include "ui/JobListColumns.h"
#include "ui/JobListHeader.h"
#include "ui/JobSelection.h"
#include "ui/PictureButton.h"
#include "ui/SpeedLimitDialog.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <QTreeView>

JobListPage::JobListPage(JobQueue& queue, QWidget* window, QFrame* frame)
    : QObject(window), m_queue(queue), m_window(window), m_model(new JobListModel(queue, this)),
      m_filter(new JobFilterModel(queue, this)), m_view(new QTreeView(frame)),
      m_details(new JobDetails(queue, frame)), m_files(new JobFileCommands(queue, window, this)),
      m_selection(queue, m_model, m_filter, m_view) {
    setObjectName(QStringLiteral("JobListPage"));
    // The filter sits on top of the job model; the view is given the filter only in createColumns.
    m_filter->setSourceModel(m_model);
    m_view->setObjectName(QStringLiteral("listviewDownload"));
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setExpandsOnDoubleClick(false);
    // Without a layout on the frame, the view and the details pane stay unplaced children of the
    // frame.
    if (frame->layout()) {
        frame->layout()->addWidget(m_view);
        frame->layout()->addWidget(m_details);
    }
    // Kept as a plain pointer for the comparison in eventFilter.
    m_viewport = m_view->viewport();
    m_viewport->installEventFilter(this);
    m_view->installEventFilter(this);
    // Column delegates can be set before the view has a model; they apply once createColumns sets
    // it.
    JobListHeader::showProgressInColumn(m_view, JobListModel::ColStatus);
    JobListHeader::showErrorMarkInColumn(m_view, JobListModel::ColName);
    connect(m_view, &QTreeView::doubleClicked, this, &JobListPage::doubleClicked);
    buildCommandButtons(window);
    buildFilter(window);
    buildMenus(window);

    // A right click on the header opens the column menu through showHeaderMenu.
    m_view->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view->header(), &QWidget::customContextMenuRequested, this,
            &JobListPage::showHeaderMenu);

    // The model is connected to the queue first, so its rows are current here.
    connect(&m_queue, &JobQueue::jobAdded, this, &JobListPage::jobAdded);
    connect(&m_queue, &JobQueue::jobUpdated, this, &JobListPage::jobUpdated);

    // With an empty queue every job command starts disabled; otherwise they stay as built.
    emptyListClicked();
}

void JobListPage::buildCommandButtons(QWidget* window) {
    // Holds a reference to the member pointer, so the loop stores each new PictureButton straight
    // into SpeedBtnStart and the others.
    struct Button {
        PictureButton*& button;
        const char* skin;
        const char* name;
        const char* tip;
        void (JobListPage::*handler)();
    };
    const Button buttons[] = {
        {SpeedBtnStart, "start", "SpeedBtnStart", "Start", &JobListPage::startSelected},
        {SpeedBtnStop, "stop", "SpeedBtnStop", "Stop", &JobListPage::stopSelected},
        {SpeedBtnDelete, "delete", "SpeedBtnDelete", "Delete", &JobListPage::deleteSelected},
        {SpeedBtnLocation, "location", "SpeedBtnLocation", "Open folder",
         &JobListPage::showLocation},
    };
    for (const Button& b : buttons) {
        b.button = new PictureButton(QString::fromLatin1(b.skin), QString(), window);
        b.button->setObjectName(QString::fromLatin1(b.name));
        b.button->setToolTip(QString::fromLatin1(b.tip));
        // Hidden until setCommandsVisible shows the controls.
        b.button->hide();
        connect(b.button, &QAbstractButton::clicked, this, b.handler);
    }
    SpeedBtnNew = new PictureButton(QStringLiteral("add"), QString(), window);
    SpeedBtnNew->setObjectName(QStringLiteral("SpeedBtnNew"));
    SpeedBtnNew->setToolTip(QStringLiteral("New download (Ctrl+N)"));
    SpeedBtnNew->hide();
    connect(SpeedBtnNew, &QAbstractButton::clicked, this, &JobListPage::newDownloadRequested);
    // Only Start and Stop are filtered, for the Enter check in eventFilter.
    for (QWidget* w : {static_cast<QWidget*>(SpeedBtnStart), static_cast<QWidget*>(SpeedBtnStop)})
        w->installEventFilter(this);
}

void JobListPage::buildFilter(QWidget* window) {
    comboFilter = new QComboBox(window);
    comboFilter->setObjectName(QStringLiteral("comboFilter"));
    comboFilter->addItems({QStringLiteral("All"), QStringLiteral("Running"),
                           QStringLiteral("Finished"), QStringLiteral("Failed")});
    comboFilter->setToolTip(QStringLiteral("Show these jobs"));
    comboFilter->hide();
    txtFilter = new QLineEdit(window);
    txtFilter->setObjectName(QStringLiteral("txtFilter"));
    txtFilter->setPlaceholderText(QStringLiteral("Filter by name or address"));
    txtFilter->setClearButtonEnabled(true);
    txtFilter->hide();
    connect(comboFilter, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The four combo items map in order to groups 0 to 3; the clamp turns -1 (no current item)
        // into 0.
        m_filter->setGroup(JobFilterModel::Group(std::clamp(index, 0, 3)));
    });
    // Every change to the text refilters the list.
    connect(txtFilter, &QLineEdit::textChanged, m_filter, &JobFilterModel::setText);
}

void JobListPage::buildMenus(QWidget* window) {
    mnuMain = new QMenu(window);
    mnuMain->setObjectName(QStringLiteral("mnuMain"));
    auto action = [this](const char* caption, const char* name, void (JobListPage::*handler)()) {
        QAction* a = mnuMain->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    mnuResume = action("&Resume", "mnuResume", &JobListPage::startSelected);
    mnuStop = action("&Stop", "mnuStop", &JobListPage::stopSelected);
    mnuPlay = action("&Play", "mnuPlay", &JobListPage::playSelected);
    mnuConvert = action("Convert Selected Item", "mnuConvert", &JobListPage::convertSelected);
    mnuConvert->setEnabled(false);
    mnuCopyURL = action("&Copy URL to Clipboard    ", "mnuCopyURL", &JobListPage::copySelectedUrl);
    mnuDelete = action("&Delete", "mnuDelete", &JobListPage::deleteSelected);
    mnuLocation = action("&Location", "mnuLocation", &JobListPage::showLocation);
    mnuSpeedLimit = action("Speed &limit", "mnuJobSpeedLimit", &JobListPage::limitSelected);
    // Appends an ellipsis character to the caption, since the item opens a dialog.
    mnuSpeedLimit->setText(mnuSpeedLimit->text() + QChar(0x2026));
    mnuMain->addSeparator();
    mnuAgain = action("Download &Again", "mnuAgain", &JobListPage::downloadAgain);
    // Added without the helper because its signal goes out of the page rather than to a handler.
    // It is shared with mnuList.
    mnuNew = mnuMain->addAction(QStringLiteral("&New Download..."));
    mnuNew->setObjectName(QStringLiteral("mnuNew"));
    connect(mnuNew, &QAction::triggered, this, &JobListPage::newDownloadRequested);
    // Off the rows the list offers what needs no job.
    mnuList = new QMenu(window);
    mnuList->setObjectName(QStringLiteral("mnuList"));
    mnuList->addAction(mnuNew);
}

void JobListPage::createColumns() {
    // Must run before anything uses the view's selection model, since setModel creates it. The
    // connections below are made to that selection model.
    m_view->setModel(m_filter);
    JobListColumns::setUp(m_view);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &JobListPage::resetCommandStates);
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // An invalid current index passes an empty key.
                m_details->showJob(
                    current.isValid() ? current.data(JobListModel::KeyRole).toString() : QString());
            });
}

QByteArray JobListPage::saveState() const {
    // Saves the column layout together with the filter group.
    return JobListColumns::saveState(m_view, comboFilter->currentIndex());
}

void JobListPage::restoreState(const QByteArray& state) {
    int group = 0;
    // The group is applied only when restoring succeeds; the clamp keeps it a valid combo index.
    if (JobListColumns::restoreState(m_view, state, &group))
        comboFilter->setCurrentIndex(std::clamp(group, 0, 3));
}

void JobListPage::showHeaderMenu(const QPoint& pos) {
    JobListColumns::showMenu(m_view, pos, m_window);
}

void JobListPage::placeControls(int windowWidth) {
    // The command buttons keep their place at the window's right edge, the filter at its left.
    int x = windowWidth - 213 - 51;
    for (PictureButton* b :
         {SpeedBtnNew, SpeedBtnStart, SpeedBtnStop, SpeedBtnDelete, SpeedBtnLocation}) {
        b->setGeometry(x, 96, 48, 48);
        x += 51;
    }
    comboFilter->setGeometry(25, 114, 100, 24);
    txtFilter->setGeometry(131, 114, std::clamp(windowWidth - 213 - 51 - 131 - 12, 80, 320), 24);
}

void JobListPage::skinHeader() {
    // The colours must be set before install, which reads the skin's size at that moment for the
    // header height.
    const QColor face(227, 235, 245);
    JobListHeader::skinHeader(m_view, face, face, face, 20);
    JobListHeader::setTextColor(m_view, QColor(0, 144, 212));
    JobListHeader::setHotTextColor(m_view, QColor(255, 0, 0));
    JobListHeader::install(m_view);
}

void JobListPage::unskinHeader() {
    JobListHeader::uninstall(m_view);
}

void JobListPage::setCommandsVisible(bool visible) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{SpeedBtnNew, SpeedBtnStart, SpeedBtnStop, SpeedBtnDelete,
                                         SpeedBtnLocation, comboFilter, txtFilter})
        w->setVisible(visible);
}

// Leaves the Location button and the other menu items as they are.
void JobListPage::disableCommands() {
    for (QWidget* w : {SpeedBtnStart, SpeedBtnStop, SpeedBtnDelete})
        w->setEnabled(false);
    for (QAction* a : {mnuResume, mnuStop, mnuDelete, mnuLocation})
        a->setEnabled(false);
}

bool JobListPage::eventFilter(QObject* watched, QEvent* event) {
    // Compared by the pointer kept at install: while the window is torn down the view is no
    // longer a view when its viewport's last events arrive.
    if (watched == m_viewport) {
        if (event->type() == QEvent::ToolTip)
            return showCellToolTip(static_cast<QHelpEvent*>(event));
        if (event->type() == QEvent::MouseButtonPress) {
            // Records whether the press was the right button; the release then decides whether a
            // menu pops up.
            m_rightButtonDown = static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            // Over the empty area below the rows, indexAt gives an invalid index.
            const QModelIndex index = m_view->indexAt(pos);
            if (index.isValid()) {
                rowClicked(index);
            } else {
                emptyListClicked();
                // exchange reads and clears the flag, so one right press opens at most one menu.
                if (std::exchange(m_rightButtonDown, false))
                    mnuList->popup(QCursor::pos());
            }
        }
        // Other viewport events go on to the view, so it still selects rows itself.
        return false;
    }
    if (watched == m_view && event->type() == QEvent::KeyPress)
        return keyPressed(static_cast<QKeyEvent*>(event));
    // Entering Start or Stop with no current job disables Start; Stop is left as it is.
    if ((watched == SpeedBtnStart || watched == SpeedBtnStop) && event->type() == QEvent::Enter) {
        if (!m_selection.currentJob())
            SpeedBtnStart->setEnabled(false);
        return false;
    }
    return QObject::eventFilter(watched, event);
}

bool JobListPage::keyPressed(QKeyEvent* event) {
    if (event->matches(QKeySequence::Paste)) {
        // Only clipboard text that webAddress accepts is taken. Otherwise the key goes on to the
        // view.
        const QString address = InstanceChannel::webAddress(QGuiApplication::clipboard()->text());
        if (address.isEmpty())
            return false;
        emit addressPasted(address);
        return true;
    }
    // Any modifier other than the keypad one leaves the key to the view, so Shift+Delete or
    // Ctrl+Space are not handled here.
    if (event->modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Delete:
        deleteSelected();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const Job* job = m_selection.currentJob();
        if (job && job->state == Job::State::Finished)
            playSelected();
        // Return is consumed even when nothing is played.
        return true;
    }
    case Qt::Key_Space: {
        // Running jobs among the selected ones stop; otherwise the selected ones start.
        for (const QString& key : m_selection.keys()) {
            const Job* job = m_queue.find(key);
            if (job && job->isActive()) {
                stopSelected();
                return true;
            }
        }
        startSelected();
        return true;
    }
    default:
        return false;
    }
}

// Always consumes the event. With no tip it hides any tip already shown. A tip is bound to the
// cell's rect, so it hides once the mouse leaves that cell.
bool JobListPage::showCellToolTip(QHelpEvent* event) {
    const QModelIndex index = m_view->indexAt(event->pos());
    const QString tip = index.isValid() ? JobListHeader::cellToolTip(m_view, index) : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(event->globalPos(), tip, m_viewport, m_view->visualRect(index));
    }
    return true;
}

// Start and Resume follow whether any selected job is stopped, and Stop whether any is running,
// both judged by commandsRunning. Play, Location, Again, Copy and Convert follow the current job
// only.
void JobListPage::resetCommandStates() {
    const QStringList keys = m_selection.keys();
    if (keys.isEmpty()) {
        noSelection();
        return;
    }
    bool anyRunning = false, anyStopped = false;
    for (const QString& key : keys) {
        const Job* job = m_queue.find(key);
        // Keys whose job is no longer in the queue are skipped.
        if (!job)
            continue;
        (JobTexts::commandsRunning(*job) ? anyRunning : anyStopped) = true;
    }
    const Job* job = m_selection.currentJob();
    const bool running = job && JobTexts::commandsRunning(*job);
    SpeedBtnStart->setEnabled(anyStopped);
    mnuResume->setEnabled(anyStopped);
    SpeedBtnStop->setEnabled(anyRunning);
    mnuStop->setEnabled(anyRunning);
    mnuPlay->setEnabled(job && !running);
    mnuLocation->setEnabled(job && !running);
    SpeedBtnLocation->setEnabled(true);
    SpeedBtnDelete->setEnabled(true);
    mnuDelete->setEnabled(true);
    mnuAgain->setEnabled(job && job->isDownload());
    mnuCopyURL->setEnabled(job != nullptr);
    // A cancelled current job overrides the running check for Play and Location.
    if (job && JobTexts::statusText(*job) == JobTexts::Cancelled) {
        mnuPlay->setEnabled(false);
        mnuLocation->setEnabled(false);
    }
    mnuConvert->setEnabled(job && !running);
    mnuSpeedLimit->setEnabled(!m_selection.downloadKeys().isEmpty());
}

// The Location button stays enabled, since with an empty queue it opens the download folder.
// mnuCopyURL is not in the list and keeps its state.
void JobListPage::noSelection() {
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
    for (QAction* a :
         {mnuResume, mnuStop, mnuPlay, mnuDelete, mnuLocation, mnuAgain, mnuConvert, mnuSpeedLimit})
        a->setEnabled(false);
}

// Called on mouse release over a row. After a right press the job menu opens at the cursor.
void JobListPage::rowClicked(const QModelIndex& index) {
    if (!index.isValid())
        return;
    resetCommandStates();
    if (std::exchange(m_rightButtonDown, false))
        mnuMain->popup(QCursor::pos());
}

void JobListPage::emptyListClicked() {
    // With jobs present, a click on the empty area changes nothing; only an empty queue resets the
    // commands.
    if (m_queue.count() > 0)
        return;
    noSelection();
}

void JobListPage::jobAdded(const QString& key) {
    emit jobAddedToList();
    const int row = m_queue.rowOf(key);
    if (row < 0)
        return;
    const Job& job = m_queue.at(row);
    // Selects the new row and moves focus to the list, so keys act on it at once.
    m_selection.selectRow(row);
    resetCommandStates();
    m_view->setFocus();
    // A job added stopped leaves the commands as they are.
    if (job.state != Job::State::Cancelled && job.state != Job::State::NotStarted)
        showStarted();
}

void JobListPage::jobUpdated(const QString& key, Job::Changes what) {
    // Progress leaves the commands; a start or an end may change them for the selection.
    const Job* found = m_queue.find(key);
    if (!found || !what.testFlag(Job::Change::State))
        return;
    const Job& job = *found;
    resetCommandStates();
    // Counts as started when the job is waiting or connecting, or preparing when it is not a
    // download. Stop is then forced on only when that job is selected.
    const bool started = job.state == Job::State::Pending || job.state == Job::State::Connecting ||
                         (job.state == Job::State::Preparing && !job.isDownload());
    if (started && m_selection.keys().contains(job.key))
        showStarted();
}

void JobListPage::showStarted() {
    // What was just started can be stopped at once, before it shows any progress.
    SpeedBtnDelete->setEnabled(true);
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
}

void JobListPage::startSelected() {
    // Skips jobs that are gone or still running. showStarted runs only when at least one job was
    // started, and after resetCommandStates, so its settings win.
    bool started = false;
    for (const QString& key : m_selection.keys()) {
        const Job* job = m_queue.find(key);
        // A job that still runs (it is connecting, say) is not started a second time.
        if (!job || JobTexts::commandsRunning(*job) || job->isActive())
            continue;
        m_queue.start(key);
        started = true;
    }
    resetCommandStates();
    if (started)
        showStarted();
}

void JobListPage::stopSelected() {
    for (const QString& key : m_selection.keys()) {
        const Job* job = m_queue.find(key);
        // Only a job that holds a slot has anything to stop.
        if (job && job->isActive())
            m_queue.stop(key);
    }
    resetCommandStates();
}

void JobListPage::limitSelected() {
    const QStringList keys = m_selection.downloadKeys();
    if (keys.isEmpty())
        return;
    (new SpeedLimitDialog(m_queue, keys, m_window))->open();
}

void JobListPage::deleteSelected() {
    const QStringList keys = m_selection.keys();
    if (keys.isEmpty())
        return;
    auto* dialog = new DeleteJobsDialog(keys, m_window);
    // Jobs are removed only through deleteConfirmed, which carries the keys and whether their
    // files go too.
    connect(dialog, &DeleteJobsDialog::deleteConfirmed, this, &JobListPage::removeJobs);
    dialog->open();
}

void JobListPage::removeJobs(const QStringList& keys, bool withFiles) {
    // remove returns the keys whose files could not be deleted. The selection is cleared and the
    // commands reset before those keys are reported.
    const QStringList failed = m_files->remove(keys, withFiles);
    m_view->clearSelection();
    noSelection();
    m_files->reportNotDeleted(failed);
}

void JobListPage::showLocation() {
    // With an empty queue the download folder opens; with jobs, only a current job opens its
    // locations.
    if (m_queue.count() == 0)
        m_files->show({m_downloadFolder});
    else if (m_selection.currentJob())
        m_files->show(m_files->locations(m_selection.currentFile(), m_selection.keys()));
}

void JobListPage::playSelected() {
    if (m_selection.currentJob())
        m_files->play(m_selection.currentFile());
}

void JobListPage::copySelectedUrl() {
    const QStringList addresses = m_selection.addresses();
    if (addresses.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Several selected jobs give one address per line.
    clipboard->setText(addresses.join(u'\n'));
}

void JobListPage::convertSelected() {
    const QString file = m_selection.currentFile();
    // Only an existing regular file is handed on; an empty or missing path does nothing.
    if (!file.isEmpty() && QFileInfo(file).isFile())
        emit convertRequested(file);
}

void JobListPage::downloadAgain() {
    const Job* job = m_selection.currentJob();
    // Jobs that are not downloads, or have no address, are ignored.
    if (!job || !job->isDownload() || job->address.isEmpty())
        return;
    emit downloadAgainRequested(JobFileCommands::offerFor(*job));
}

void JobListPage::doubleClicked() {
    const Job* job = m_selection.currentJob();
    if (!job)
        return;
    // JobTexts picks the action from the current job. Only the three cases shown do anything here.
    switch (JobTexts::doubleClickAction(*job)) {
    case JobTexts::DoubleClick::Stop:
        stopSelected();
        break;
    case JobTexts::DoubleClick::Play:
        playSelected();
        break;
    case JobTexts::DoubleClick::Start:
        startSelected();
        break;
    }
}

QStringList JobListPage::selectedKeys() const {
    return m_selection.keys();
}
