/*
 * Shows the details of one job chosen by key, reading the job fresh from the JobQueue on each
 * refresh. An update that changes the job's state refreshes at once, while progress-only updates
 * are batched by a single-shot timer running at the job list's progress interval. Removing the
 * shown job empties the panel. The piece bar holds only a pointer back to this panel and calls
 * pieceFractions when it paints, so refresh only has to ask the bar to update.
 */
#include "ui/JobDetails.h"

#include "jobs/JobListModel.h"
#include "jobs/JobQueue.h"
#include "jobs/JobTexts.h"

#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {
// Draws the held pieces of the shown job: green where the file is held, grey where not.
class PieceBar : public QWidget {
public:
    explicit PieceBar(const JobDetails* details, QWidget* parent)
        : QWidget(parent), m_details(details) {
        setObjectName(QStringLiteral("pieceBar"));
        setFixedHeight(10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xDD, 0xE3, 0xEA));
        const int w = width();
        for (const auto& [start, end] : m_details->pieceFractions()) {
            // Fractions are scaled by the width, and a range thinner than one pixel still gets one
            // pixel. For example, with width 300 and range [0.5, 0.501), x0 is 150, the end 150.3
            // truncates to 150, and x1 becomes 151.
            const int x0 = int(start * w), x1 = std::max(x0 + 1, int(end * w));
            p.fillRect(QRect(x0, 0, x1 - x0, height()), QColor(0x3C, 0xB3, 0x71));
        }
        p.setPen(QColor(0xA0, 0xAC, 0xBA));
        // The rectangle is shrunk by one so its right and bottom edges fall inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    const JobDetails* m_details;
};

// Values are plain, selectable text, so markup characters in an address show as typed. The Ignored
// policy and a minimum width of 1 let a long value be cut off instead of widening the form.
QLabel* valueLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}
} // namespace

JobDetails::JobDetails(JobQueue& queue, QWidget* parent) : QWidget(parent), m_queue(queue) {
    setObjectName(QStringLiteral("JobDetails"));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(6, 4, 6, 4);
    form->setVerticalSpacing(1);
    lblAddress = valueLabel("lblDetailsAddress", this);
    lblFile = valueLabel("lblDetailsFile", this);
    lblState = valueLabel("lblDetailsState", this);
    lblSpeed = valueLabel("lblDetailsSpeed", this);
    lblLimit = valueLabel("lblDetailsLimit", this);
    lblHeaders = valueLabel("lblDetailsHeaders", this);
    // The bar is given the panel rather than a job, so it always draws whichever job is shown at
    // paint time.
    m_bar = new PieceBar(this, this);
    form->addRow(QStringLiteral("Address:"), lblAddress);
    form->addRow(QStringLiteral("File:"), lblFile);
    form->addRow(QStringLiteral("State:"), lblState);
    form->addRow(QStringLiteral("Speed:"), lblSpeed);
    form->addRow(QStringLiteral("Speed limit:"), lblLimit);
    form->addRow(QStringLiteral("Pieces:"), m_bar);
    form->addRow(QStringLiteral("Headers:"), lblHeaders);
    m_progressTimer = new QTimer(this);
    // Because the timer is single-shot and started only when idle, a burst of progress updates
    // produces one refresh per interval.
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(JobListModel::ProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &JobDetails::refresh);
    connect(&m_queue, &JobQueue::jobUpdated, this, &JobDetails::jobUpdated);
    // After any removal the shown key is looked up again, and the panel empties if its job is
    // gone.
    connect(&m_queue, &JobQueue::jobRemoved, this, [this] {
        if (!m_key.isEmpty() && !m_queue.find(m_key))
            showJob(QString());
    });
    // With an empty key, this first refresh clears every label.
    refresh();
}

void JobDetails::showJob(const QString& key) {
    m_key = key;
    refresh();
}

void JobDetails::jobUpdated(const QString& key, Job::Changes what) {
    // Keys are compared without regard to case.
    if (m_key.isEmpty() || key.compare(m_key, Qt::CaseInsensitive) != 0)
        return;
    // A new state shows at once; progress at the list's pace.
    if (what.testFlag(Job::Change::State))
        refresh();
    else if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

QList<QPair<double, double>> JobDetails::pieceFractions() const {
    const Job* job = m_key.isEmpty() ? nullptr : m_queue.find(m_key);
    if (!job)
        return {};
    // A finished job is drawn as one full piece, whatever its map holds.
    if (job->state == Job::State::Finished)
        return {{0.0, 1.0}};
    QList<QPair<double, double>> parts;
    // The map is used only for downloads that are not streams, have a known total and have at
    // least one done range. Each range becomes fractions clamped to [0, 1]; for example, total
    // 1000 and range 250 to 500 give (0.25, 0.5).
    if (job->isDownload() && !job->stream && job->pieces.total > 0 && !job->pieces.isEmpty()) {
        const double total = double(job->pieces.total);
        for (const PieceMap::Range& r : job->pieces.done)
            parts.append(
                {std::clamp(r.start / total, 0.0, 1.0), std::clamp(r.end / total, 0.0, 1.0)});
        return parts;
    }
    // Without a map the bytes written are one piece from the start.
    if (job->size > 0 && job->completedBytes > 0)
        parts.append({0.0, std::clamp(double(job->completedBytes) / double(job->size), 0.0, 1.0)});
    return parts;
}

void JobDetails::refresh() {
    const Job* job = m_key.isEmpty() ? nullptr : m_queue.find(m_key);
    // A refresh now covers any pending progress refresh, so the timer is stopped.
    m_progressTimer->stop();
    if (!job) {
        for (QLabel* l : {lblAddress, lblFile, lblState, lblSpeed, lblLimit, lblHeaders})
            l->clear();
        m_bar->update();
        return;
    }
    // A download shows its address, and any other job shows its original name.
    QString address = job->isDownload() ? job->address : job->originalName;
    if (job->isRtmp())
        address += QStringLiteral("  (play path: %1)").arg(job->rtmpPlayPath);
    lblAddress->setText(address);
    QString folder = job->folder;
    // A slash is added only between a nonempty folder and the name.
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    lblFile->setText(folder + job->name);
    QString state = JobTexts::statusText(*job).trimmed();
    if (!job->failureReason.isEmpty())
        state += QStringLiteral(" - ") + job->failureReason;
    lblState->setText(state);
    // A speed figure shows only for active jobs. The time left is appended whenever the list model
    // returns text for it.
    QString speed = job->isActive() ? JobTexts::speedText(job->speed) : JobTexts::NoSpeed.trimmed();
    const QString left = JobListModel::remainingText(*job);
    if (!left.isEmpty())
        speed += QStringLiteral(", %1 left").arg(left);
    lblSpeed->setText(speed);
    // Only downloads have a speed limit line, and a limit of 0 or less reads as having none of its
    // own.
    if (!job->isDownload())
        lblLimit->clear();
    else if (job->speedLimit > 0)
        lblLimit->setText(QStringLiteral("%1 KiB/s").arg(job->speedLimit));
    else
        lblLimit->setText(QStringLiteral("none of its own"));
    QStringList names;
    // Only header names are listed, so header values never reach the label.
    for (const auto& header : job->requestHeaders)
        names << QString::fromLatin1(header.first);
    lblHeaders->setText(names.isEmpty() ? QStringLiteral("none")
                                        : names.join(QStringLiteral(", ")));
    m_bar->update();
}
