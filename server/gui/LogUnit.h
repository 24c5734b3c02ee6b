// The log window of the server program: the vote log as it was when the window opened, in a
// read-only list that lays out only the lines in sight.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QListView>
#include <QRect>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "Files.h"
#include "VoteStore.h"

class QAction;

namespace voxtal {

// How a log line is shown. The parts of a vote line that came from outside (the computer
// name and the grade text) are set apart as bidirectional isolates, with stray isolate marks
// inside them balanced, so that direction marks in a name cannot reorder the rest of the
// line. Other lines are shown as stored. The stored line itself is never changed.
QString LogDisplayText(std::string_view line);

// The lines of one log snapshot, one row each: the display role gives LogDisplayText, the
// accessible text the exact stored line.
class LogLinesModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void SetSnapshot(LogSnapshot snapshot);
    const LogSnapshot& Snapshot() const { return snapshot_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    LogSnapshot snapshot_;
};

// A read-only list of equally high rows, one per log line, whose geometry is plain
// arithmetic: a log of millions of lines opens as fast as a short one, and only the rows in
// sight are ever laid out. It is a list view for the keyboard, selection and accessibility
// the platform gives lists; the list's own item layout (which visits every row) never runs.
// Ctrl+C copies the selected lines, joined by CR LF, up to a size that copies in a moment;
// a larger selection is not copied (CopyRefused), as the window would freeze while the text
// is made and the clipboard would hold hundreds of megabytes.
class LogView : public QListView {
    Q_OBJECT

public:
    // About 150 000 lines of the usual length.
    static constexpr std::size_t kCopyLimitBytes = std::size_t{8} << 20;

    explicit LogView(QWidget* parent = nullptr);

    void SetSnapshot(LogSnapshot snapshot);
    const LogSnapshot& Snapshot() const { return model_->Snapshot(); }
    // The selected lines as stored, oldest first, joined by CR LF.
    QString SelectedText() const;
    // The size of SelectedText() in UTF-8 bytes, counted only until it exceeds limit.
    std::size_t SelectedBytes(std::size_t limit = SIZE_MAX) const;
    // The largest selection Ctrl+C copies, in UTF-8 bytes.
    void SetCopyLimit(std::size_t bytes) { copyLimit_ = bytes; }
    int RowHeight() const { return rowHeight_; }
    int ContentWidth() const { return contentWidth_; }

    // The overrides that only call QAbstractItemView's version pass over QListView's: the
    // list view lays out every row (on reset, on resizes and when asked to) and reads that
    // layout when scrolling, sizing and telling screen readers about the selection, while
    // this view never builds it.
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& p) const override;
    void doItemsLayout() override;
    void reset() override;
    void selectAll() override;
    void keyboardSearch(const QString& search) override;

signals:
    // Ctrl+C with more selected than the copy limit; the clipboard is left as it was.
    void CopyRefused();

protected:
    bool event(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void paintEvent(QPaintEvent* e) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QSize viewportSizeHint() const override;

private:
    int TopRow() const;
    int VisibleRows() const;  // rows that fit whole
    int RowAt(int y) const;   // unclamped
    void MeasureRows();
    // Hands the selected lines, oldest first, to take until it returns false.
    void VisitSelectedLines(const std::function<bool(std::string_view)>& take) const;

    LogLinesModel* model_;
    std::size_t copyLimit_ = kCopyLimitBytes;
    int rowHeight_ = 1;
    int contentWidth_ = 0;
};

class TLogForm : public QDialog {
    Q_OBJECT

public:
    explicit TLogForm(QWidget* parent = nullptr);

    // Shows this snapshot of the log the next time the window opens, scrolled to its end.
    void SetLog(LogSnapshot snapshot);
    // Shows the window modally until the user closes it. The first time it is centred over
    // its parent; afterwards it reappears where and as large as it was last. Closing it
    // releases the snapshot.
    void ShowModal();
    // The context-menu command: asks for a file and writes the shown log into it, UTF-8 with
    // CR LF after every line. A file that cannot be written is reported in an error box.
    void SaveLog();

    LogView* Memo1 = nullptr;
    QAction* miSaveLog = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    // An ordinary window: Escape does not close it (only the title bar does).
    void keyPressEvent(QKeyEvent* e) override;

private:
    QRect lastGeometry_;
    bool shownBefore_ = false;
};

// Writes every line of the snapshot, each followed by CR LF, to the file at path, through a
// temporary file: on failure an earlier file stays as it was.
FileStatus WriteLogFile(const QString& path, const LogSnapshot& log);

}  // namespace voxtal
