#include "ui/JobListPage.h"

#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"
#include "platform/Application.h"
#include "platform/DesktopShell.h"
#include "ui/JobListHeader.h"
#include "ui/MessageBox.h"
#include "ui/PictureButton.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <QTreeView>

JobListPage::JobListPage(JobQueue& queue, QWidget* window, QFrame* frame)
    : QObject(window), m_queue(queue), m_window(window), m_model(new JobListModel(queue, this)),
      m_view(new QTreeView(frame)) {
    setObjectName(QStringLiteral("JobListPage"));
    m_view->setObjectName(QStringLiteral("listviewDownload"));
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setAllColumnsShowFocus(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setExpandsOnDoubleClick(false);
    if (frame->layout())
        frame->layout()->addWidget(m_view);
    m_viewport = m_view->viewport();
    m_viewport->installEventFilter(this);
    m_view->installEventFilter(this);
    JobListHeader::showProgressInColumn(m_view, JobListModel::ColStatus);
    JobListHeader::showErrorMarkInColumn(m_view, JobListModel::ColName);
    connect(m_view, &QTreeView::doubleClicked, this, &JobListPage::doubleClicked);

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
    int x = 587;
    for (const Button& b : buttons) {
        b.button = new PictureButton(QString::fromLatin1(b.skin), QString(), window);
        b.button->setObjectName(QString::fromLatin1(b.name));
        b.button->setToolTip(QString::fromLatin1(b.tip));
        b.button->setGeometry(x, 96, 48, 48);
        b.button->hide();
        connect(b.button, &QAbstractButton::clicked, this, b.handler);
        x += 51;
    }
    for (QWidget* w : {static_cast<QWidget*>(SpeedBtnStart), static_cast<QWidget*>(SpeedBtnStop)})
        w->installEventFilter(this);

    mnuMain = new QMenu(window);
    mnuMain->setObjectName(QStringLiteral("mnuMain"));
    auto action = [this](const char* caption, const char* name, void (JobListPage::*handler)()) {
        QAction* a = mnuMain->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    mnuResume = action("&Resume", "mnuResume", &JobListPage::resumeSelected);
    mnuStop = action("&Stop", "mnuStop", &JobListPage::stopFromMenu);
    mnuPlay = action("&Play", "mnuPlay", &JobListPage::playSelected);
    mnuConvert = action("Convert Selected Item", "mnuConvert", &JobListPage::convertSelected);
    mnuConvert->setEnabled(false);
    mnuCopyURL = action("&Copy URL to Clipboard    ", "mnuCopyURL", &JobListPage::copySelectedUrl);
    mnuDelete = action("&Delete", "mnuDelete", &JobListPage::deleteFromMenu);
    mnuLocation = action("&Location", "mnuLocation", &JobListPage::showLocation);

    // The model is connected to the queue first, so its rows are current here.
    connect(&m_queue, &JobQueue::jobAdded, this, &JobListPage::jobAdded);
    connect(&m_queue, &JobQueue::jobChanged, this, &JobListPage::jobChanged);
    connect(&m_queue, &JobQueue::jobAboutToBeRemoved, this,
            [this](int row) { m_lastStates.remove(m_queue.at(row).key.toLower()); });

    emptyListClicked();
}

void JobListPage::createColumns() {
    m_view->setModel(m_model);
    // The list's own default width decides the two wide columns.
    const int defaultWidth = m_view->header()->defaultSectionSize();
    for (int i = 0; i < JobListModel::ColumnCount; ++i)
        m_view->setColumnWidth(i, defaultWidth);
    m_view->setColumnWidth(JobListModel::ColName, int(defaultWidth * 1.5));
    m_view->setColumnWidth(JobListModel::ColStatus, int(defaultWidth * 1.6));
}

void JobListPage::skinHeader() {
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
    for (PictureButton* b : {SpeedBtnStart, SpeedBtnStop, SpeedBtnDelete, SpeedBtnLocation})
        b->setVisible(visible);
}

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
            m_rightButtonDown = static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            const QModelIndex index = m_view->indexAt(pos);
            if (index.isValid())
                rowClicked(index, true);
            else
                emptyListClicked();
        }
        return false;
    }
    if (watched == m_view && event->type() == QEvent::KeyRelease) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (selectedJob())
                rowClicked(m_view->currentIndex(), false);
            break;
        default:
            break;
        }
        return false;
    }
    if ((watched == SpeedBtnStart || watched == SpeedBtnStop) && event->type() == QEvent::Enter) {
        if (!selectedJob())
            SpeedBtnStart->setEnabled(false);
        return false;
    }
    return QObject::eventFilter(watched, event);
}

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

QString JobListPage::selectedKey() const {
    const QItemSelectionModel* selection = m_view->selectionModel();
    if (!selection)
        return QString();
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? QString() : m_model->keyAt(rows.first().row());
}

const Job* JobListPage::selectedJob() const {
    const QString key = selectedKey();
    return key.isEmpty() ? nullptr : m_queue.find(key);
}

QString JobListPage::selectedFile() const {
    const Job* job = selectedJob();
    if (!job)
        return QString();
    QString folder = job->folder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + job->name;
}

void JobListPage::selectRow(int row) {
    const QModelIndex index = m_model->index(row, 0);
    if (!index.isValid())
        return;
    m_view->setCurrentIndex(index);
    m_view->scrollTo(index);
}

void JobListPage::resetCommandStates() {
    const Job* job = selectedJob();
    if (!job)
        return;
    const bool running = JobTexts::commandsRunning(*job);
    SpeedBtnStart->setEnabled(!running);
    mnuPlay->setEnabled(!running);
    mnuResume->setEnabled(!running);
    mnuLocation->setEnabled(!running);
    SpeedBtnStop->setEnabled(running);
    mnuStop->setEnabled(running);
    SpeedBtnLocation->setEnabled(true);
    SpeedBtnDelete->setEnabled(true);
    mnuDelete->setEnabled(true);
    if (JobTexts::statusText(*job) == JobTexts::Cancelled) {
        mnuPlay->setEnabled(false);
        mnuLocation->setEnabled(false);
    }
}

void JobListPage::rowClicked(const QModelIndex& index, bool byMouse) {
    if (!index.isValid())
        return;
    if (byMouse && m_model->keyAt(index.row()) != selectedKey())
        selectRow(index.row());
    resetCommandStates();
    mnuConvert->setEnabled(!mnuStop->isEnabled());
    if (byMouse && m_rightButtonDown) {
        m_rightButtonDown = false;
        mnuMain->popup(QCursor::pos());
    }
}

void JobListPage::emptyListClicked() {
    if (m_queue.count() > 0)
        return;
    SpeedBtnDelete->setEnabled(false);
    mnuPlay->setEnabled(false);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
}

void JobListPage::jobAdded(int row) {
    emit jobAddedToList();
    const Job& job = m_queue.at(row);
    m_lastStates.insert(job.key.toLower(), job.state);
    selectRow(row);
    // A job added stopped leaves the commands as they were.
    if (job.state == Job::State::NotStarted)
        return;
    rowClicked(m_model->index(row, 0), false);
    emptyListClicked();
    m_view->setFocus();
    jobStarted(row);
}

void JobListPage::jobChanged(int row) {
    const Job& job = m_queue.at(row);
    const QString key = job.key.toLower();
    const auto last = m_lastStates.constFind(key);
    const bool changed = last == m_lastStates.constEnd() || *last != job.state;
    m_lastStates.insert(key, job.state);
    if (!changed)
        return;
    switch (job.state) {
    case Job::State::Pending:
    case Job::State::Connecting:
        jobStarted(row);
        break;
    case Job::State::Preparing:
        // A conversion of its own starts here; a download's conversion only goes on.
        if (!job.isDownload())
            jobStarted(row);
        break;
    case Job::State::Finished:
    case Job::State::Failed:
        resetCommandStates();
        break;
    default:
        break;
    }
}

void JobListPage::jobStarted(int row) {
    // A job the queue starts in the background leaves the commands of the row the user has
    // selected alone.
    if (m_model->keyAt(row) != selectedKey()) {
        resetCommandStates();
        return;
    }
    SpeedBtnDelete->setEnabled(true);
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
}

void JobListPage::startSelected() {
    const Job* job = selectedJob();
    if (!job || JobTexts::commandsRunning(*job))
        return;
    // A job that still runs (it is connecting, say) is not started a second time.
    if (job->isActive())
        return;
    SpeedBtnStop->setEnabled(true);
    SpeedBtnStart->setEnabled(false);
    m_queue.start(job->key);
}

void JobListPage::resumeSelected() {
    mnuResume->setEnabled(false);
    mnuStop->setEnabled(true);
    startSelected();
}

void JobListPage::stopSelected() {
    const Job* job = selectedJob();
    // Only a job that holds a slot has anything to stop.
    if (!job || !job->isActive())
        return;
    m_queue.stop(job->key);
    SpeedBtnStop->setEnabled(false);
    mnuStop->setEnabled(false);
    SpeedBtnStart->setEnabled(true);
    mnuResume->setEnabled(true);
}

void JobListPage::stopFromMenu() {
    mnuStop->setEnabled(false);
    mnuResume->setEnabled(true);
    stopSelected();
}

void JobListPage::deleteSelected() {
    const QString key = selectedKey();
    if (!key.isEmpty()) {
        m_queue.remove(key);
        m_view->clearSelection();
        m_view->setCurrentIndex(QModelIndex());
    }
    SpeedBtnDelete->setEnabled(false);
    SpeedBtnStart->setEnabled(false);
    SpeedBtnStop->setEnabled(false);
    SpeedBtnLocation->setEnabled(true);
}

void JobListPage::deleteFromMenu() {
    mnuDelete->setEnabled(false);
    mnuStop->setEnabled(false);
    mnuResume->setEnabled(false);
    mnuLocation->setEnabled(false);
    deleteSelected();
}

void JobListPage::showLocation() {
    QString path;
    if (m_queue.count() == 0)
        path = m_downloadFolder;
    else if (selectedJob())
        path = selectedFile();
    else
        return;
    DesktopShell::showInExplorer(path, this, [this](const QString& failure) {
        if (!failure.isEmpty())
            MessageBox::show(failure, QMessageBox::Information, QMessageBox::Ok,
                             Application::title(), m_window);
    });
}

void JobListPage::playSelected() {
    if (!selectedJob())
        return;
    DesktopShell::playFile(selectedFile(), this, [this](const QString& failure) {
        if (!failure.isEmpty())
            MessageBox::show(failure, QMessageBox::Information, QMessageBox::Ok,
                             Application::title(), m_window);
    });
}

void JobListPage::copySelectedUrl() {
    const Job* job = selectedJob();
    if (!job)
        return;
    const int row = m_queue.rowOf(job->key);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_model->index(row, JobListModel::ColURL).data().toString());
}

void JobListPage::convertSelected() {
    const QString file = selectedFile();
    if (!file.isEmpty() && QFileInfo(file).isFile())
        emit convertRequested(file);
}

void JobListPage::doubleClicked() {
    const Job* job = selectedJob();
    if (!job)
        return;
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
