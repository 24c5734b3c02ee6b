/*
 * Shows the server's log in a dialog built on a list view that lays out its own rows.
 * LogLinesModel serves a LogSnapshot as rows: for display, LogDisplayText wraps the sender's parts
 * of vote lines in Unicode isolates, and accessibility gets the raw text. LogView bypasses
 * QListView's item layout. Every row has the one height MeasureRows finds, the vertical scroll bar
 * counts rows, and the horizontal range grows as wider lines are painted. Copying walks
 * VisitSelectedLines and refuses a selection over the limit. TLogForm gets a snapshot through
 * SetLog, drops it on hiding and saves it with WriteLogFile.
 */
#include "LogUnit.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <utility>
#include <vector>

#include "CommonUnit.h"
#include "FileErrorBox.h"
#include "Files.h"

namespace voxtal {

namespace {

// Unicode's directional isolate marks: left-to-right, right-to-left and first-strong isolates,
// each closed by the pop mark kPdi.
constexpr char16_t kLri = 0x2066;
constexpr char16_t kRli = 0x2067;
constexpr char16_t kFsi = 0x2068;  // first strong isolate
constexpr char16_t kPdi = 0x2069;  // pop directional isolate

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The characters an IPv4 or IPv6 address, with an optional zone suffix, is written in; any other
// character ends the address in LogDisplayText.
bool IsAddressChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == ':' || c == '%';
}

// Text from outside as an isolate of its own. Isolate marks inside it are balanced: a stray
// closing mark would end the isolate early, an unclosed opening one would carry it (and the
// isolate of the whole part) on to the end of the line. Plain ASCII needs no isolate.
void AppendIsolated(QString& out, std::string_view part) {
    // Printable ASCII only; a tab or any non-ASCII byte sends the part through the isolate path.
    const bool plain =
        std::all_of(part.begin(), part.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (plain) {
        out += QLatin1String(part.data(), static_cast<qsizetype>(part.size()));
        return;
    }
    out += QChar(kFsi);
    int open = 0;
    // Example: for a part holding a stray PDI and then an LRI that is never closed, the PDI is
    // dropped. One extra PDI is then added after the text, before the mark that closes the whole
    // part.
    for (const QChar c : FromUtf8(part)) {
        const char16_t u = c.unicode();
        if (u == kLri || u == kRli || u == kFsi) {
            ++open;
        } else if (u == kPdi) {
            if (open == 0) continue;
            --open;
        }
        out += c;
    }
    for (; open > 0; --open) out += QChar(kPdi);
    out += QChar(kPdi);
}

}  // namespace

QString LogDisplayText(std::string_view line) {
    // A vote line: "dd.mm.yyyy hh:nn:ss - NAME(ADDRESS): GRADE." where NAME and GRADE are
    // anything the sender chose and ADDRESS is the peer's address. A name may itself look
    // like "(ADDRESS): ", so every such piece is shown as it is (it holds nothing that runs
    // right to left) and all text between them is isolated: whatever the name and grade
    // are made of, every byte of them lands in an isolate and the address in plain sight.
    constexpr std::size_t kPrefix = 22;
    // kPrefix covers the 19 characters of date and time plus " - ". A line that is too short,
    // lacks that separator at offset 19 or does not end in a dot is shown unchanged.
    if (line.size() <= kPrefix || line.substr(19, 3) != " - " || line.back() != '.')
        return FromUtf8(line);
    // rest leaves out the prefix and the final dot; the dot is added back after the last isolate.
    const std::string_view rest = line.substr(kPrefix, line.size() - kPrefix - 1);
    QString out = FromUtf8(line.substr(0, kPrefix));
    bool address = false;
    std::size_t from = 0;  // start of the text not shown yet
    for (std::size_t open = rest.find('('); open != std::string_view::npos;) {
        std::size_t end = open + 1;
        while (end < rest.size() && IsAddressChar(rest[end])) ++end;
        // Needs at least one address character and then exactly "): ". Otherwise the search moves
        // on to the next '('.
        if (end == open + 1 || rest.substr(end, 3) != "): ") {
            open = rest.find('(', open + 1);
            continue;
        }
        AppendIsolated(out, rest.substr(from, open - from));
        out += QLatin1String(rest.data() + open, static_cast<qsizetype>(end + 3 - open));
        address = true;
        from = end + 3;
        open = rest.find('(', from);
    }
    // With no address piece the line is not a vote line and is shown as decoded.
    if (!address) return FromUtf8(line);
    AppendIsolated(out, rest.substr(from));
    out += u'.';
    return out;
}

// ---------------------------------------------------------------------------------------

void LogLinesModel::SetSnapshot(LogSnapshot snapshot) {
    beginResetModel();
    snapshot_ = std::move(snapshot);
    endResetModel();
}

int LogLinesModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Qt rows are int, so a snapshot with more than INT_MAX lines shows only the first INT_MAX.
    return static_cast<int>(std::min<std::size_t>(snapshot_.Count(), INT_MAX));
}

QVariant LogLinesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::string line = snapshot_.Line(static_cast<std::size_t>(index.row()));
    switch (role) {
        case Qt::DisplayRole:
            return LogDisplayText(line);
        // Assistive tools get the line without isolate marks.
        case Qt::AccessibleTextRole:
            return FromUtf8(line);
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------------------

LogView::LogView(QWidget* parent) : QListView(parent), model_(new LogLinesModel(this)) {
    // LogView's own layout assumes uniform row height, no wrapping and scrolling by whole rows, so
    // the vertical scroll bar's value is the top row.
    setEditTriggers(NoEditTriggers);
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectRows);
    setDragEnabled(false);
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setModel(model_);
    MeasureRows();
}

void LogView::SetSnapshot(LogSnapshot snapshot) {
    model_->SetSnapshot(std::move(snapshot));  // resets the view
    // The last row becomes current without being selected, so arrow keys start from the end of the
    // log.
    if (model_->rowCount() > 0)
        selectionModel()->setCurrentIndex(model_->index(model_->rowCount() - 1),
                                          QItemSelectionModel::NoUpdate);
    scrollToBottom();
}

void LogView::VisitSelectedLines(const std::function<bool(std::string_view)>& take) const {
    // Selection ranges may come in any order and overlap. Sorting by top and skipping rows below
    // next hands each row over once, top to bottom. Example: ranges 7–12 and 5–9 visit rows 5–9,
    // then 10–12. take returning false stops the walk.
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        spans.emplace_back(range.top(), range.bottom());
    std::sort(spans.begin(), spans.end());
    const LogSnapshot& log = Snapshot();
    std::string line;
    int next = 0;  // rows before this one are taken already
    for (auto [top, bottom] : spans) {
        for (int row = std::max(top, next); row <= bottom; ++row) {
            line.clear();
            log.AppendLine(static_cast<std::size_t>(row), line);
            if (!take(line)) return;
        }
        next = std::max(next, bottom + 1);
    }
}

std::size_t LogView::SelectedBytes(std::size_t limit) const {
    std::size_t bytes = 0;
    bool first = true;
    VisitSelectedLines([&](std::string_view line) {
        // Adds two bytes for each CRLF that SelectedText puts between lines, and stops once the
        // sum passes limit, so a huge selection is not walked to its end. Example: lines of 10 and
        // 20 bytes give 10 + 22 = 32.
        bytes += line.size() + (first ? 0 : 2);
        first = false;
        return bytes <= limit;
    });
    return bytes;
}

QString LogView::SelectedText() const {
    QString text;
    text.reserve(static_cast<qsizetype>(SelectedBytes()));  // UTF-16 needs no more units
    bool first = true;
    VisitSelectedLines([&](std::string_view line) {
        if (!first) text.append(QLatin1String("\r\n"));
        first = false;
        // Most lines are ASCII, which widens without decoding.
        if (std::all_of(line.begin(), line.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            text.append(QLatin1String(line.data(), static_cast<qsizetype>(line.size())));
        else
            text.append(FromUtf8(line));
        return true;
    });
    return text;
}

int LogView::TopRow() const {
    // With one scroll step per row, the scroll bar's value is the index of the top row.
    return verticalScrollBar()->value();
}

int LogView::VisibleRows() const {
    return std::max(1, viewport()->height() / rowHeight_);
}

int LogView::RowAt(int y) const {
    // Rounds toward minus infinity. With rows 20 pixels high, y = -1 gives step -1, the row above
    // the top, where plain division would give 0.
    const int step = y >= 0 ? y / rowHeight_ : -((-y + rowHeight_ - 1) / rowHeight_);
    return TopRow() + step;
}

void LogView::MeasureRows() {
    const int rows = model_->rowCount();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex sample = model_->index(0);
    // Uses the first row's delegate height, or the font height when there are no rows. It never
    // drops below 1, since VisibleRows and RowAt divide by it.
    rowHeight_ = std::max(
        1, rows > 0 ? itemDelegate()->sizeHint(option, sample).height() : fontMetrics().height());

    // The widest lines are nearly always among the longest in bytes: measure only those.
    // Lines painted later widen the range if need be.
    constexpr std::size_t kCandidates = 8;
    // Zero-filled and kept sorted largest first, so back() is the smallest of the eight. A longer
    // line replaces it and the array is sorted again. Zero-byte entries are skipped below.
    std::array<std::pair<std::size_t, int>, kCandidates> longest{};  // bytes, row
    const LogSnapshot& log = Snapshot();
    for (int row = 0; row < rows; ++row) {
        const std::size_t bytes = log.LineBytes(static_cast<std::size_t>(row));
        if (bytes <= longest.back().first) continue;
        longest.back() = {bytes, row};
        std::sort(longest.begin(), longest.end(), std::greater<>());
    }
    contentWidth_ = 0;
    for (const auto& [bytes, row] : longest) {
        if (bytes == 0) continue;
        contentWidth_ =
            std::max(contentWidth_, itemDelegate()->sizeHint(option, model_->index(row)).width());
    }
}

void LogView::reset() {
    // After the model reset, row height and width are measured again and the scroll ranges follow.
    QAbstractItemView::reset();
    MeasureRows();
    updateGeometries();
}

void LogView::doItemsLayout() {
    // This and the other pass-through overrides call QAbstractItemView directly, skipping
    // QListView's versions. Rows are placed by visualRect and the scroll ranges set by
    // updateGeometries.
    QAbstractItemView::doItemsLayout();
}

void LogView::selectAll() {
    const int rows = model_->rowCount();
    if (rows == 0) return;
    // One range from the first row to the last replaces any selection, instead of one range per
    // row.
    selectionModel()->select(QItemSelection(model_->index(0), model_->index(rows - 1)),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void LogView::keyboardSearch(const QString&) {
    // Jumping to a typed text would read every line; the log is for reading and copying.
}

QRect LogView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model_) return {};
    // The offset is computed in 64 bits, and a row about half the int range away gets an empty
    // rectangle rather than an overflowing one. Rows span the widest measured line or the
    // viewport, whichever is wider.
    const qint64 y = static_cast<qint64>(index.row() - TopRow()) * rowHeight_;
    if (y < INT_MIN / 2 || y > INT_MAX / 2) return {};
    return QRect(-horizontalOffset(), static_cast<int>(y),
                 std::max(contentWidth_, viewport()->width()), rowHeight_);
}

void LogView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int page = VisibleRows();
    int top = TopRow();
    // Example: with ten visible rows and row 0 at the top, EnsureVisible on row 15 sets the top to
    // 6. The scroll bar clamps any value to its range.
    switch (hint) {
        case EnsureVisible:
            if (row < top)
                top = row;
            else if (row >= top + page)
                top = row - page + 1;
            break;
        case PositionAtTop:
            top = row;
            break;
        case PositionAtBottom:
            top = row - page + 1;
            break;
        case PositionAtCenter:
            top = row - page / 2;
            break;
    }
    verticalScrollBar()->setValue(top);
}

QModelIndex LogView::indexAt(const QPoint& p) const {
    const int row = RowAt(p.y());
    if (row < 0 || row >= model_->rowCount()) return {};
    return model_->index(row);
}

bool LogView::event(QEvent* e) {
    // A new font or style changes row height and text widths, so both are measured again after the
    // base class has applied the change.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        const bool handled = QAbstractItemView::event(e);
        MeasureRows();
        updateGeometries();
        return handled;
    }
    return QAbstractItemView::event(e);
}

void LogView::scrollContentsBy(int dx, int dy) {
    QAbstractItemView::scrollContentsBy(dx, dy);
}

void LogView::wheelEvent(QWheelEvent* e) {
    QAbstractItemView::wheelEvent(e);
}

void LogView::resizeEvent(QResizeEvent* e) {
    QAbstractItemView::resizeEvent(e);
}

void LogView::keyPressEvent(QKeyEvent* e) {
    // The size check runs with the limit first, so an oversized selection is refused through
    // CopyRefused before any text is built. The event is accepted either way.
    if (e == QKeySequence::Copy) {
        e->accept();
        if (SelectedBytes(copyLimit_) > copyLimit_) {
            emit CopyRefused();
            return;
        }
        QGuiApplication::clipboard()->setText(SelectedText());
        return;
    }
    QAbstractItemView::keyPressEvent(e);
}

void LogView::initViewItemOption(QStyleOptionViewItem* option) const {
    QAbstractItemView::initViewItemOption(option);
}

void LogView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const bool focus = (hasFocus() || viewport()->hasFocus()) && currentIndex().isValid();
    const int rows = model_->rowCount();
    // Only the rows under the update rectangle are painted; with no rows, last is -1 and the loop
    // does nothing.
    const int first = std::max(0, RowAt(e->rect().top()));
    const int last = std::min(rows - 1, RowAt(e->rect().bottom()));
    // Every measured text width gets the focus frame margin plus one pixel on each side.
    const int margins = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    // contentWidth_ only grows here; it shrinks only when MeasureRows runs again.
    int widest = contentWidth_;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model_->index(row);
        option.rect = visualRect(index);
        // The state is reset from the base option for each row, so selection and focus marks do
        // not carry over to the next.
        option.state = state;
        if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
        if (focus && index == currentIndex()) option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
        widest =
            std::max(widest, fontMetrics().horizontalAdvance(index.data().toString()) + margins);
    }
    if (widest > contentWidth_) {
        // A line wider than the measured ones: widen the scrolling range to show all of it.
        contentWidth_ = widest;
        updateGeometries();
        viewport()->update();
    }
}

int LogView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int LogView::verticalOffset() const {
    return TopRow() * rowHeight_;
}

QModelIndex LogView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = model_->rowCount();
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    // With no current row, row is -1: Up or Previous go to the last row, Down or Next to row 0.
    int row = current.isValid() ? current.row() : -1;
    const int page = VisibleRows();
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            row = row < 0 ? rows - 1 : row - 1;
            break;
        case MoveDown:
        case MoveNext:
            row = row + 1;
            break;
        case MovePageUp:
            row = row - page;
            break;
        case MovePageDown:
            row = row + page;
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = rows - 1;
            break;
        // Left and Right scroll the text sideways and keep the current row.
        case MoveLeft:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            return current;
        case MoveRight:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            return current;
    }
    // Example: from row 3 with ten visible rows, PageUp gives -7, clamped to row 0.
    return model_->index(std::clamp(row, 0, rows - 1));
}

void LogView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int rows = model_->rowCount();
    const int top = std::max(0, RowAt(rect.top()));
    const int bottom = std::min(rows - 1, RowAt(rect.bottom()));
    QItemSelection selection;
    // An empty selection is still passed on, so a clearing command takes effect even when the
    // rectangle covers no row.
    if (top <= bottom) selection.select(model_->index(top), model_->index(bottom));
    selectionModel()->select(selection, command);
}

QRegion LogView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int top = TopRow();
    const int bottom = top + VisibleRows();
    for (const QItemSelectionRange& range : selection) {
        const int first = std::max(range.top(), top);
        const int last = std::min(range.bottom(), bottom);
        if (first > last) continue;
        region += QRect(0, (first - top) * rowHeight_, viewport()->width(),
                        (last - first + 1) * rowHeight_);
    }
    return region;
}

void LogView::updateGeometries() {
    const int rows = model_->rowCount();
    const int page = VisibleRows();
    // The top row can go up to rows minus page, so the last page fills the view; 100 rows with 20
    // visible allow tops 0 to 80.
    verticalScrollBar()->setRange(0, std::max(0, rows - page));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setSingleStep(1);
    const int width = viewport()->width();
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth_ - width));
    horizontalScrollBar()->setPageStep(width);
    horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    QAbstractItemView::updateGeometries();
}

bool LogView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void LogView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
}

void LogView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
}

QSize LogView::viewportSizeHint() const {
    return QAbstractItemView::viewportSizeHint();
}

// ---------------------------------------------------------------------------------------

TLogForm::TLogForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QCoreApplication::translate("TLogForm", "Вокстал (лог)"));
    // An ordinary resizable window with the usual title bar buttons.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setFont(AppFont());

    Memo1 = new LogView(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    miSaveLog = new QAction(QCoreApplication::translate("TLogForm", "Сохранить лог…"), this);
    miSaveLog->setObjectName(QStringLiteral("miSaveLog"));
    connect(miSaveLog, &QAction::triggered, this, &TLogForm::SaveLog);
    Memo1->setContextMenuPolicy(Qt::ActionsContextMenu);
    Memo1->addAction(miSaveLog);
    // The refusal names the save action by its own text, so the two wordings always match.
    connect(Memo1, &LogView::CopyRefused, this, [this] {
        AppMessageBox(QCoreApplication::translate(
                          "TLogForm",
                          "Слишком много строк для копирования. Сохраните лог в файл: "
                          "«%1» в контекстном меню.")
                          .arg(miSaveLog->text()),
                      windowTitle(), MB_OK | MB_ICONINFORMATION);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    resize(667, 306);
}

void TLogForm::SetLog(LogSnapshot snapshot) {
    Memo1->SetSnapshot(std::move(snapshot));
}

void TLogForm::ShowModal() {
    if (shownBefore_) setGeometry(lastGeometry_);  // also keeps Qt from centring it again
    exec();
}

void TLogForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    Memo1->scrollToBottom();  // now that the list has its final height
}

void TLogForm::hideEvent(QHideEvent* e) {
    lastGeometry_ = geometry();
    shownBefore_ = true;
    Memo1->SetSnapshot({});  // the next opening takes a new one
    QDialog::hideEvent(e);
}

void TLogForm::keyPressEvent(QKeyEvent* e) {
    // Escape is swallowed so that it does not close the dialog, as QDialog would.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TLogForm::SaveLog() {
    // Proposes a file in the documents folder named with the current date and time, to the minute.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString name =
        QCoreApplication::translate("TLogForm", "Вокстал (лог) %1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm")));
    const QString path = AppSaveFileName(QCoreApplication::translate("TLogForm", "Сохранить лог"),
                                         QDir(folder).filePath(name), QStringLiteral("*.txt"));
    // An empty path ends here without writing.
    if (path.isEmpty()) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const FileStatus failure = WriteLogFile(path, Memo1->Snapshot());
    QGuiApplication::restoreOverrideCursor();
    // The status is empty on success; otherwise it holds the error the box shows.
    if (failure) ShowFileError(FileTask::SaveLog, *failure);
}

FileStatus WriteLogFile(const QString& path, const LogSnapshot& log) {
    AtomicFile file;
    FileStatus status = file.Open(QFile::encodeName(path).toStdString());
    // Lines are gathered to about 1 MiB before each write. The extra 256 bytes of reserve cover
    // the start of the line that crosses the mark; a longer line makes the string grow.
    constexpr std::size_t kBuffer = 1 << 20;
    std::string buffer;
    buffer.reserve(kBuffer + 256);
    // The loop stops at the first failure. Commit runs only when opening and every write
    // succeeded; otherwise that first failure is returned.
    for (std::size_t i = 0; !status && i < log.Count(); ++i) {
        log.AppendLine(i, buffer);
        buffer.append("\r\n");
        if (buffer.size() >= kBuffer) {
            status = file.Write(buffer);
            buffer.clear();
        }
    }
    if (!status) status = file.Write(buffer);
    if (!status) status = file.Commit();
    return status;
}

}  // namespace voxtal
