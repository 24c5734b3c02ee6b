#include "ClassScreen.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <vector>

#include "Chart.h"
#include "CloseTimer.h"
#include "CommonUnit.h"
#include "FontFit.h"
#include "Grades.h"

namespace voxtal {
namespace {

// With the Russian layout the H key gives "р"; key events carry the upper-case letter's code.
constexpr int kKeyCyrillicEr = 0x0420;

QString HideText() {
    return QCoreApplication::translate("ClassScreen", "Скрыть результаты");
}
QString ShowText() {
    return QCoreApplication::translate("ClassScreen", "Показать результаты");
}
const QColor kBannerRed(200, 0, 0);

// The monitor chosen from the context menu is remembered in the user's own settings (the
// settings file beside the program is read-only), by its name and size: another projector on
// the same output is another monitor.
QSettings UserSettings() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return QSettings(folder + QStringLiteral("/VoxtalServer.conf"), QSettings::IniFormat);
}
const QString kScreenNameKey = QStringLiteral("ClassScreen/Screen");
const QString kScreenSizeKey = QStringLiteral("ClassScreen/Size");

void RememberScreen(const QScreen* s) {
    QSettings settings = UserSettings();
    settings.setValue(kScreenNameKey, s->name());
    settings.setValue(kScreenSizeKey, s->size());
}

QScreen* RememberedScreen() {
    const QSettings settings = UserSettings();
    const QString name = settings.value(kScreenNameKey).toString();
    const QSize size = settings.value(kScreenSizeKey).toSize();
    for (QScreen* s : QGuiApplication::screens())
        if (!name.isEmpty() && s->name() == name && s->size() == size) return s;
    return nullptr;
}

// The projector: the largest monitor other than the teacher's, else the teacher's.
QScreen* ScreenBesides(QScreen* teacher) {
    QScreen* target = teacher;
    qint64 largest = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        const qint64 area = qint64{s->size().width()} * s->size().height();
        if (s != teacher && area > largest) {
            target = s;
            largest = area;
        }
    }
    return target;
}

// "2: 1920 × 1080": the monitor's place in the desktop's list and its size in pixels.
QString ScreenItemText(int number, const QScreen* s) {
    const QSize pixels = (QSizeF(s->size()) * s->devicePixelRatio()).toSize();
    return QStringLiteral("%1: %2 × %3").arg(number).arg(pixels.width()).arg(pixels.height());
}

QFont ScreenFont(int pixelSize) {
    return AppFont(std::max(1, pixelSize));
}

// The width a text needs, including any overhang of its first and last letters.
int TextWidth(const QFontMetrics& fm, const QString& text) {
    return std::max(fm.horizontalAdvance(text), fm.boundingRect(text).width());
}

// Draws the chart by the results window's rules, as a disc as large as the widget's square.
// A refresh repaints it only when the shapes differ from those last painted: with many votes
// most new votes move no slice by a whole pixel.
class ChartBox : public QWidget {
public:
    ChartBox(QWidget* parent, const VoteCore& core) : QWidget(parent), core_(core) {}

    void Follow(const VoteCore::Counts& c) {
        if (Shapes(c) != painted_) update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const int d = Diameter();
        if (d <= 0) return;
        const VoteCore::Counts c = core_.Snapshot();
        QPainter painter(this);
        painter.translate((width() - d) / 2, (height() - d) / 2);
        PaintChart(painter, CountOf(c, 5), CountOf(c, 4), CountOf(c, 3), d, d);
        painted_ = Shapes(c);
    }
    void resizeEvent(QResizeEvent*) override { painted_.clear(); }

private:
    int Diameter() const { return std::min(width(), height()); }

    // What a paint would draw.
    std::vector<ChartShape> Shapes(const VoteCore::Counts& c) const {
        return ChartShapes(CountOf(c, 5), CountOf(c, 4), CountOf(c, 3), Diameter(), Diameter());
    }

    const VoteCore& core_;
    std::vector<ChartShape> painted_;
};

class QrBox : public QWidget {
public:
    QrBox(QWidget* parent, const QrCode& code) : QWidget(parent), code_(code) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        PaintQrCode(painter, rect(), code_);
    }

private:
    const QrCode& code_;
};

// A label for texts that change with every refresh (the counters and the total) in large
// type. Qt draws glyphs above 64 pixels from their outlines on every paint, which at projector
// sizes costs the window thread more than all the rest; this label draws each digit, and each
// run of other characters, from a picture rendered once at the label's font.
class CountLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        const QString text = this->text();
        if (text.isEmpty()) return;
        const QFontMetricsF fm(font());
        const qreal dpr = devicePixelRatioF();
        const QColor colour = palette().color(QPalette::WindowText);
        const QString key = font().key() + u'|' + colour.name() + u'|' + QString::number(dpr);
        if (key != cacheKey_) {
            pieces_.clear();
            cacheKey_ = key;
        }
        // Runs: every digit alone, the other characters together.
        QStringList runs;
        for (const QChar ch : text) {
            if (ch.isDigit() || runs.isEmpty() || runs.back().back().isDigit())
                runs.append(QString(ch));
            else
                runs.back().append(ch);
        }
        qreal width = 0;
        for (const QString& run : runs) width += fm.horizontalAdvance(run);
        const QRectF box = contentsRect();
        qreal x = box.left();
        if (alignment() & Qt::AlignHCenter) x += (box.width() - width) / 2;
        if (alignment() & Qt::AlignRight) x += box.width() - width;
        const qreal top = box.top() + (box.height() - fm.height()) / 2;

        QPainter painter(this);
        for (const QString& run : runs) {
            const Piece& piece = PieceFor(run, fm, colour, dpr);
            painter.drawPixmap(QPointF(std::round(x) - piece.pad, std::round(top)), piece.pixmap);
            x += fm.horizontalAdvance(run);
        }
    }

private:
    struct Piece {
        QPixmap pixmap;
        int pad = 0;
    };

    const Piece& PieceFor(const QString& run, const QFontMetricsF& fm, const QColor& colour,
                          qreal dpr) {
        auto it = pieces_.find(run);
        if (it != pieces_.end()) return it->second;
        if (pieces_.size() > 64) pieces_.clear();  // only digits and a few words come here
        Piece piece;
        piece.pad = static_cast<int>(std::ceil(fm.height() / 4));
        const QSize size(static_cast<int>(std::ceil(fm.horizontalAdvance(run))) + 2 * piece.pad,
                         static_cast<int>(std::ceil(fm.height())));
        piece.pixmap = QPixmap(size * dpr);
        piece.pixmap.setDevicePixelRatio(dpr);
        piece.pixmap.fill(Qt::transparent);
        QPainter p(&piece.pixmap);
        p.setFont(font());
        p.setPen(colour);
        p.drawText(QPointF(piece.pad, fm.ascent()), run);
        p.end();
        return pieces_.emplace(run, std::move(piece)).first->second;
    }

    QString cacheKey_;
    std::map<QString, Piece> pieces_;
};

QLabel* MakeLabel(QWidget* parent, const QString& name, Qt::Alignment alignment,
                  const QColor& colour = QColor(), bool counter = false) {
    auto* label = counter ? new CountLabel(parent) : new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(alignment);
    label->setTextFormat(Qt::PlainText);
    if (colour.isValid()) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, colour);
        label->setPalette(pal);
    }
    return label;
}

}  // namespace

ClassScreen::ClassScreen(const VoteCore& core, std::function<std::string()> detectUrl,
                         QWidget* parent)
    : QWidget(parent, Qt::Window), core_(core), detectUrl_(std::move(detectUrl)) {
    setObjectName(QStringLiteral("ClassScreen"));
    setWindowTitle(QCoreApplication::translate("ClassScreen", "Вокстал (экран)"));
    setAccessibleName(windowTitle());
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);

    lessonName_ = MakeLabel(this, "LessonName", Qt::AlignCenter);
    lessonName_->hide();
    joinCaption_ = MakeLabel(this, "JoinCaption", Qt::AlignLeft | Qt::AlignVCenter);
    joinCaption_->setText(QCoreApplication::translate("ClassScreen", "Голосуйте с телефона:"));
    joinCaption_->setAccessibleName(joinCaption_->text());
    joinAddress_ = MakeLabel(this, "JoinAddress", Qt::AlignLeft | Qt::AlignVCenter);
    pupilsAddress_ = MakeLabel(this, "PupilsAddress", Qt::AlignLeft | Qt::AlignVCenter);
    pupilsAddress_->hide();
    qrCode_ = new QrBox(this, code_);
    qrCode_->setObjectName(QStringLiteral("QrCode"));
    qrCode_->setAccessibleName(
        QCoreApplication::translate("ClassScreen", "QR-код адреса для голосования"));

    chart_ = new ChartBox(this, core_);
    chart_->setObjectName(QStringLiteral("Chart"));
    // Left to right as on the results window, in its counter colours.
    for (std::size_t i = 0; i < kGradeCount; ++i) {
        const Grade& g = kGrades[i];
        faces_[i] = MakeLabel(this, QStringLiteral("Face%1").arg(g.value), Qt::AlignCenter);
        faces_[i]->setAccessibleName(GradeCaption(g));
        faces_[i]->setProperty("grade", g.value);
        counts_[i] = MakeLabel(this, QStringLiteral("Count%1").arg(g.value),
                               Qt::AlignLeft | Qt::AlignVCenter,
                               QColor(g.colour.r, g.colour.g, g.colour.b), true);
        counts_[i]->setProperty("gradeCaption", GradeCaption(g));
    }
    total_ = MakeLabel(this, "Total", Qt::AlignCenter, QColor(), true);
    hiddenNotice_ = MakeLabel(this, "HiddenNotice", Qt::AlignCenter, QColor(70, 70, 70));
    hiddenNotice_->setText(QCoreApplication::translate("ClassScreen", "Результаты скрыты"));
    hiddenNotice_->setAccessibleName(hiddenNotice_->text());
    hiddenNotice_->hide();
    votingState_ = MakeLabel(this, "VotingState", Qt::AlignCenter, QColor(170, 0, 0));
    votingState_->hide();
    for (QLabel** banner : {&webBanner_, &listenerBanner_, &journalBanner_}) {
        *banner = MakeLabel(this,
                            banner == &webBanner_        ? "WebBanner"
                            : banner == &listenerBanner_ ? "ListenerBanner"
                                                         : "JournalBanner",
                            Qt::AlignCenter, Qt::white);
        (*banner)->setWordWrap(true);
        (*banner)->setAutoFillBackground(true);
        QPalette pal = (*banner)->palette();
        pal.setColor(QPalette::Window, kBannerRed);
        (*banner)->setPalette(pal);
        (*banner)->hide();
    }

    hideAction_.setText(HideText());
    hideAction_.setObjectName(QStringLiteral("miHideResults"));
    connect(&hideAction_, &QAction::triggered, this, [this] { SetResultsHidden(!resultsHidden_); });
    addAction(&hideAction_);
    screenMenu_ =
        std::make_unique<QMenu>(QCoreApplication::translate("ClassScreen", "Показать на экране"));
    screenMenu_->setObjectName(QStringLiteral("miShowOnScreen"));
    // Monitors come and go: the items are made when the menu opens.
    connect(screenMenu_.get(), &QMenu::aboutToShow, this, [this] { FillScreenMenu(); });
    addAction(screenMenu_->menuAction());
    setContextMenuPolicy(Qt::ActionsContextMenu);

    resize(1280, 720);
    UpdateAddress();
    Refresh();
}

void ClassScreen::Open(const QWidget* teacherWindow) {
    const bool wasOpen = isVisible();
    if (!wasOpen) SetResultsHidden(false);
    UpdateAddress();
    Refresh();
    if (!wasOpen) {
        QScreen* target = RememberedScreen();
        if (!target)
            target = ScreenBesides(teacherWindow ? teacherWindow->screen()
                                                 : QGuiApplication::primaryScreen());
        if (target) {
            ShowOnScreen(target);
        } else {
            showFullScreen();
        }
    }
    raise();
    activateWindow();
}

void ClassScreen::ShowOnScreen(QScreen* target) {
    if (!target) return;
    const bool full = !isVisible() || isFullScreen();
    if (isFullScreen()) showNormal();
    winId();
    if (windowHandle()) windowHandle()->setScreen(target);
    if (full) {
        // Without a window manager a full-screen request keeps the window's size; with the
        // screen's geometry set first it covers the screen either way.
        setGeometry(target->geometry());
        showFullScreen();
    } else {
        const QRect area = target->availableGeometry();
        const QSize size(std::min(width(), area.width()), std::min(height(), area.height()));
        setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
    }
}

void ClassScreen::FillScreenMenu() {
    screenMenu_->clear();
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        QScreen* s = screens[i];
        QAction* item = screenMenu_->addAction(ScreenItemText(i + 1, s));
        item->setObjectName(QStringLiteral("miScreen%1").arg(i + 1));
        item->setCheckable(true);
        item->setChecked(s == screen());
        // A monitor unplugged while the menu is open is gone by the time the item fires.
        const QPointer<QScreen> chosen(s);
        connect(item, &QAction::triggered, this, [this, chosen] {
            if (!chosen) return;
            ShowOnScreen(chosen);
            RememberScreen(chosen);
        });
    }
}

void ClassScreen::ToggleFullScreen() {
    if (isFullScreen()) {
        LeaveFullScreen();
        return;
    }
    if (const QScreen* s = screen()) setGeometry(s->geometry());
    showFullScreen();
}

void ClassScreen::LeaveFullScreen() {
    if (!isFullScreen()) return;
    showNormal();
    // Back to a window of two thirds of the screen, in its middle.
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        const QSize size(area.width() * 2 / 3, area.height() * 2 / 3);
        setGeometry(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size));
    }
}

void ClassScreen::UpdateAddress() {
    const QString url = detectUrl_ ? QString::fromStdString(detectUrl_()) : QString();
    if (url == url_ && !code_.IsNull()) return;
    url_ = url;
    code_ = QrCode::Encode(url_.toStdString());
    joinAddress_->setText(url_);
    joinAddress_->setAccessibleName(url_);
    FitText(joinAddress_, addressPx_);
    ShowPupilsAddress();
    qrCode_->update();
}

void ClassScreen::ShowPupilsAddress() {
    // The host the phones are sent to, with the vote listener's port: exactly what the
    // client's manual entry accepts.
    const QString host = QUrl(url_).host();
    const bool shown = listener_.active && listener_.port != 0 && !host.isEmpty();
    const QString text = shown
                             ? QCoreApplication::translate("ClassScreen", "Компьютеры учеников: %1")
                                   .arg(host + u':' + QString::number(listener_.port))
                             : QString();
    pupilsAddress_->setText(text);
    pupilsAddress_->setAccessibleName(text);
    const bool moved = pupilsAddress_->isHidden() == shown;
    pupilsAddress_->setVisible(shown);
    if (moved)
        LayOut();  // the QR code moves down under the line, or back up
    else
        FitText(pupilsAddress_, pupilsPx_);
}

void ClassScreen::ShowLessonName() {
    const QString name = QString::fromStdString(core_.LessonName());
    if (name == lessonName_->text()) return;
    lessonName_->setText(name);
    lessonName_->setAccessibleName(name);
    lessonName_->setVisible(!name.isEmpty());
    LayOut();
}

void ClassScreen::Refresh() {
    ShowLessonName();
    static_cast<ChartBox*>(chart_)->Follow(ShowCounts());
    emit ResultsShown();
}

VoteCore::Counts ClassScreen::ShowCounts() {
    const VoteCore::Counts c = core_.Snapshot();
    std::array<int32_t, kGradeCount> byPlace{};  // in kGrades' order, as shown_
    for (std::size_t i = 0; i < kGradeCount; ++i) byPlace[i] = CountOf(c, kGrades[i].value);
    for (std::size_t i = 0; i < kGradeCount; ++i) {
        if (byPlace[i] == shown_[i]) continue;
        const QString text = QString::number(byPlace[i]);
        // Named as on the results window: "Отлично: 3".
        counts_[i]->setAccessibleName(counts_[i]->property("gradeCaption").toString() +
                                      QStringLiteral(": ") + text);
        counts_[i]->setText(text);
        FitText(counts_[i], countPx_);
    }
    const int64_t total = TotalOf(c);
    const int64_t before = TotalOf(shown_);
    if (total != before || total_->text().isEmpty()) {
        total_->setText(QCoreApplication::translate("ClassScreen", "Голосов: %1").arg(total));
        total_->setAccessibleName(total_->text());
        FitText(total_, totalPx_);
    }
    shown_ = byPlace;
    return c;
}

void ClassScreen::SetResultsHidden(bool hidden) {
    resultsHidden_ = hidden;
    for (QLabel* l : counts_) l->setVisible(!hidden);
    for (QLabel* l : faces_) l->setVisible(!hidden);
    chart_->setVisible(!hidden);
    hiddenNotice_->setVisible(hidden);
    hideAction_.setText(hidden ? ShowText() : HideText());
    if (hidden && isVisible()) {
        // Screen readers announce the notice by its name.
        QAccessibleEvent alert(hiddenNotice_, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    }
}

void ClassScreen::ShowVotingState(bool open, std::optional<std::chrono::seconds> timeToClose) {
    const bool closing = votingOpen_ && !open;
    votingOpen_ = open;
    QString text;
    if (!open)
        text = QCoreApplication::translate("ClassScreen", "Голосование закрыто");
    else if (timeToClose)
        text = QCoreApplication::translate("ClassScreen", "Голосование закроется через %1")
                   .arg(QString::fromStdString(CountdownClock(*timeToClose)));
    const bool moved = votingState_->isHidden() != text.isEmpty();
    if (text != votingState_->text()) {
        votingState_->setText(text);
        votingState_->setAccessibleName(text);
    }
    votingState_->setVisible(!text.isEmpty());
    if (moved)
        LayOut();  // the chart makes room for the line, or takes it back
    else
        FitText(votingState_, statePx_);
    if (closing) {
        if (resultsHidden_) SetResultsHidden(false);
        if (isVisible()) {
            QAccessibleEvent alert(votingState_, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
    }
}

void ClassScreen::SetServerStates(ServerState web, ServerState listener) {
    const auto show = [](QLabel* banner, const ServerState& state, const QString& text) {
        const bool down = !state.active && state.portTaken;
        const QString shown = down ? text.arg(state.port) : QString();
        banner->setText(shown);
        banner->setAccessibleName(shown);
        banner->setVisible(down);
    };
    show(webBanner_, web,
         QCoreApplication::translate("ClassScreen",
                                     "Голосование с телефонов недоступно: порт %1 занят."));
    show(listenerBanner_, listener,
         QCoreApplication::translate("ClassScreen",
                                     "Компьютеры учеников не могут голосовать: порт %1 занят."));
    // An address leading nowhere would only send the pupils to a dead page.
    qrCode_->setVisible(web.active && webBanner_->isHidden() && listenerBanner_->isHidden());
    joinCaption_->setVisible(web.active);
    joinAddress_->setVisible(web.active);
    listener_ = listener;
    ShowPupilsAddress();
    LayOut();
}

void ClassScreen::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (mods == Qt::NoModifier) {
        const int key = e->key();
        if (key == Qt::Key_H || key == kKeyCyrillicEr || key == kKeyCyrillicEr + 0x20) {
            SetResultsHidden(!resultsHidden_);
            return;
        }
        switch (key) {
            case Qt::Key_F11:
                ToggleFullScreen();
                return;
            case Qt::Key_Escape:
                LeaveFullScreen();
                return;
            case Qt::Key_F5:
                UpdateAddress();
                return;
            default:
                break;
        }
    }
    QWidget::keyPressEvent(e);
}

void ClassScreen::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayOut();
}

// Two columns: on the left the invitation, the address and the QR code below them; on the
// right the chart, the row of faces with their counters and the total at the bottom. Every
// size follows the window's height, and the width where the columns would be too narrow.
void ClassScreen::LayOut() {
    const int w = width();
    const auto share = [](int of, double part) { return static_cast<int>(std::lround(of * part)); };
    // The lesson's name, when it has one, in a band across the top; the rest lies below it.
    const int top = lessonName_->isHidden() ? 0 : share(height(), 0.1);
    const int h = height() - top;
    const int m = std::max(4, share(std::min(w, h), 0.03));
    lessonName_->setGeometry(m, m / 2, std::max(0, w - 2 * m), std::max(0, top - m / 2));

    // Left column.
    const int leftW = std::max(0, share(w, 0.40) - m);
    const QRect caption(m, top + m, leftW, share(h, 0.065));
    const QRect address(m, caption.bottom() + 1 + m / 2, leftW, share(h, 0.085));
    const QRect pupils(m, address.bottom() + 1, leftW, share(h, 0.045));
    pupilsAddress_->setGeometry(pupils);
    pupilsPx_ = share(h, 0.032);
    const int qrTop = (pupilsAddress_->isHidden() ? address.bottom() : pupils.bottom()) + 1 + m;
    const int qrSide = std::max(0, std::min(leftW, top + h - m - qrTop));
    const QRect qr(m + (leftW - qrSide) / 2, qrTop, qrSide, qrSide);
    joinCaption_->setGeometry(caption);
    joinAddress_->setGeometry(address);
    qrCode_->setGeometry(qr);
    captionPx_ = share(h, 0.05);
    addressPx_ = share(h, 0.065);
    bannerPx_ = share(h, 0.05);
    // The banners of servers that do not run share the QR code's place, one above the other.
    std::vector<QLabel*> banners;
    for (QLabel* b : {webBanner_, listenerBanner_}) {
        if (b->isHidden())
            b->setGeometry(qr);
        else
            banners.push_back(b);
    }
    if (!banners.empty()) {
        const int n = static_cast<int>(banners.size());
        const int bannerH = std::max(0, (qrSide - (n - 1) * m / 2) / n);
        for (int i = 0; i < n; ++i) {
            banners[static_cast<std::size_t>(i)]->setGeometry(m, qrTop + i * (bannerH + m / 2),
                                                              leftW, bannerH);
            const int pad = std::min(m / 2, std::min(leftW, bannerH) / 4);
            banners[static_cast<std::size_t>(i)]->setContentsMargins(pad, pad, pad, pad);
        }
    }

    // Right column.
    const int rightX = m + leftW + 2 * m;
    const int rightW = std::max(0, w - rightX - m);
    const int totalH = share(h, 0.09);
    const QRect total(rightX, top + h - m - totalH, rightW, totalH);
    const int groupW = rightW / 3;
    const int face = std::max(0, std::min(share(h, 0.12), groupW / 2));
    const int rowTop = total.top() - m / 2 - face;
    const int gap = face / 8;
    for (int i = 0; i < 3; ++i) {
        const int gx = rightX + i * groupW;
        const QRect faceRect(gx + gap, rowTop, face, face);
        const QRect countRect(faceRect.right() + 1 + gap, rowTop,
                              std::max(0, gx + groupW - (faceRect.right() + 1 + gap)), face);
        faces_[i]->setGeometry(faceRect);
        counts_[i]->setGeometry(countRect);
        const QPixmap picture(GradePicture(kGrades[i]));
        if (face > 0 && (faces_[i]->pixmap().isNull() || faces_[i]->pixmap().width() != face))
            faces_[i]->setPixmap(
                picture.scaled(face, face, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    // The vote's state, when shown, takes a line at the top of the column, below the name.
    const int stateH = votingState_->isHidden() ? 0 : share(h, 0.09);
    votingState_->setGeometry(rightX, top + m, rightW, stateH);
    statePx_ = share(h, 0.075);
    const int chartTop = top + m + (stateH > 0 ? stateH + m / 2 : 0);
    const QRect chartArea(rightX, chartTop, rightW, std::max(0, rowTop - m - chartTop));
    const int d = std::min(chartArea.width(), chartArea.height());
    chart_->setGeometry(chartArea.x() + (chartArea.width() - d) / 2, chartArea.y(), d, d);
    hiddenNotice_->setGeometry(chartArea);
    total_->setGeometry(total);
    countPx_ = share(face, 0.8);
    totalPx_ = share(h, 0.07);
    noticePx_ = share(h, 0.07);

    FitText(lessonName_, share(height(), 0.07));
    FitText(joinCaption_, captionPx_);
    FitText(joinAddress_, addressPx_);
    FitText(pupilsAddress_, pupilsPx_);
    for (QLabel* l : counts_) FitText(l, countPx_);
    FitText(total_, totalPx_);
    FitText(hiddenNotice_, noticePx_);
    FitText(votingState_, statePx_);
    for (QLabel* b : banners) FitWrappedText(b, bannerPx_);
    journalBanner_->setGeometry(rightX, m, rightW, 2 * bannerPx_);
    if (!journalBanner_->isHidden()) FitWrappedText(journalBanner_, bannerPx_);
}

void ClassScreen::SetJournalWarning(const QString& text) {
    journalBanner_->setText(text);
    journalBanner_->setAccessibleName(text);
    journalBanner_->setVisible(!text.isEmpty());
    journalBanner_->raise();
    LayOut();
}

// The largest font up to maxPixelSize with which the label's text fits its rectangle.
void ClassScreen::FitText(QLabel* label, int maxPixelSize) {
    const QRect box = label->contentsRect();
    const QString text = label->text();
    const QFont font =
        FitFont(ScreenFont(maxPixelSize), maxPixelSize, 1, [&](const QFontMetrics& fm) {
            return TextWidth(fm, text) <= box.width() && fm.height() <= box.height();
        });
    if (label->font() != font) label->setFont(font);
}

void ClassScreen::FitWrappedText(QLabel* label, int maxPixelSize) {
    const QRect box = label->contentsRect();
    const QString text = label->text();
    const QFont font =
        FitFont(ScreenFont(maxPixelSize), maxPixelSize, 1, [&](const QFontMetrics& fm) {
            const QRect need = fm.boundingRect(QRect(0, 0, box.width(), INT_MAX / 2),
                                               Qt::TextWordWrap | Qt::AlignCenter, text);
            return need.width() <= box.width() && need.height() <= box.height();
        });
    if (label->font() != font) label->setFont(font);
}

}  // namespace voxtal
