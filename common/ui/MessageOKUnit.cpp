#include "MessageOKUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "CommonUnit.h"
#include "Resources.h"

namespace voxtal {
namespace {

ShowMessageOKHook& OkHook() {
    static ShowMessageOKHook hook;
    return hook;
}

// The 48 x 16 glyph holds the normal, disabled and pressed check marks side by side; white
// background pixels are drawn transparent.
QPixmap GlyphPart(const QImage& glyph, int index) {
    QImage part = glyph.copy(index * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < part.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(part.scanLine(y));
        for (int x = 0; x < part.width(); ++x)
            if ((line[x] & 0x00FFFFFF) == 0x00FFFFFF) line[x] = 0;
    }
    return QPixmap::fromImage(part);
}

// The window the box is centred over: the program's main window when there is one.
QWidget* BoxOwner() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    return QApplication::activeWindow();
}

// The self-closing box: a picture, a text and an "OK" button over a grey strip.
class TMessageOKForm : public QDialog {
public:
    explicit TMessageOKForm(QWidget* owner) : QDialog(owner) { FormCreate(); }

    void SetMessage(const QString& caption, const QString& message, int32_t seconds) {
        setWindowTitle(caption);
        // The text is wrapped at word boundaries; a CR LF starts a new line.
        QString text = message;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        Text->setText(text);
        // Centred vertically when it fits; a longer text shows its first lines and is cut
        // off at the bottom edge of the label.
        const bool fits = Text->heightForWidth(Text->width()) <= Text->height();
        Text->setAlignment(Qt::AlignLeft | (fits ? Qt::AlignVCenter : Qt::AlignTop));
        t = seconds;
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Escape does not close the box.
        if (e->key() == Qt::Key_Escape) {
            e->accept();
            return;
        }
        QDialog::keyPressEvent(e);
    }

    void closeEvent(QCloseEvent* e) override {
        // The title bar's close button, the system menu and Alt+F4 give 2.
        e->accept();
        done(2);
    }

    void reject() override { done(2); }

private:
    void FormCreate() {
        setObjectName(QStringLiteral("MessageOKForm"));
        setWindowTitle(QCoreApplication::translate("TMessageOKForm", "Сообщение"));
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint);
        setFixedSize(343, 117);
        setFont(AppFont());
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
        setAutoFillBackground(true);

        Panel1 = new QWidget(this);
        Panel1->setObjectName(QStringLiteral("Panel1"));
        Panel1->setGeometry(0, 117 - 40, 343, 40);
        QPalette panelPal = QApplication::palette();
        panelPal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
        Panel1->setPalette(panelPal);
        Panel1->setAutoFillBackground(true);

        Text = new QLabel(this);
        Text->setObjectName(QStringLiteral("Text"));
        Text->setGeometry(71, 10, 262, 57);
        Text->setTextFormat(Qt::PlainText);
        Text->setWordWrap(true);
        Text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

        Image1 = new QLabel(this);
        Image1->setObjectName(QStringLiteral("Image1"));
        Image1->setGeometry(10, 3, 48, 71);
        Image1->setAlignment(Qt::AlignCenter);
        Image1->setPixmap(QPixmap(MessagePicturePath()));

        BitBtn1 = new QPushButton(QStringLiteral("OK"), Panel1);
        BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
        BitBtn1->setGeometry(240, 8, 93, 25);
        const QImage glyph(OkGlyphPath());
        normalGlyph_.addPixmap(GlyphPart(glyph, 0), QIcon::Normal);
        normalGlyph_.addPixmap(GlyphPart(glyph, 1), QIcon::Disabled);
        pressedGlyph_.addPixmap(GlyphPart(glyph, 2), QIcon::Normal);
        pressedGlyph_.addPixmap(GlyphPart(glyph, 1), QIcon::Disabled);
        BitBtn1->setIcon(normalGlyph_);
        BitBtn1->setIconSize(QSize(16, 16));
        BitBtn1->setDefault(true);
        BitBtn1->setFocusPolicy(Qt::StrongFocus);
        connect(BitBtn1, &QPushButton::pressed, this, [this] { BitBtn1->setIcon(pressedGlyph_); });
        connect(BitBtn1, &QPushButton::released, this, [this] { BitBtn1->setIcon(normalGlyph_); });
        connect(BitBtn1, &QPushButton::clicked, this, [this] { done(1); });
        BitBtn1->setFocus();

        Timer1 = new QTimer(this);
        Timer1->setObjectName(QStringLiteral("Timer1"));
        Timer1->setInterval(1000);
        connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
        t = 30;
        Timer1->start();
    }

    void Timer1Timer() {
        if (t > 0) {
            --t;
            return;
        }
        Timer1->stop();
        done(2);
    }

    QWidget* Panel1 = nullptr;
    QLabel* Text = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QTimer* Timer1 = nullptr;
    int32_t t = 0;

    QIcon normalGlyph_;
    QIcon pressedGlyph_;
};

}  // namespace

void SetShowMessageOKHook(ShowMessageOKHook hook) {
    OkHook() = std::move(hook);
}

int32_t ShowMessageOK(const QString& caption, const QString& message, int32_t seconds) {
    if (OkHook()) return OkHook()(caption, message, seconds);
    // Freed on every way out, also when showing it fails.
    auto form = std::make_unique<TMessageOKForm>(BoxOwner());
    form->SetMessage(caption, message, seconds);
    return form->exec();
}

}  // namespace voxtal
