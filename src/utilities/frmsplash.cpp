#include "utilities/frmsplash.h"

#include "platform/widgets/WindowGeometry.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace velquin {

namespace {

// Arial, or the face the font configuration puts in its place (same metrics).
QFont arial(qreal points, bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace

frmsplash::frmsplash(std::function<void()> openZipBuilder, QWidget* parent)
    // A tool window stays out of the task bar; without a title hint it has no title bar and no buttons.
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint), m_openZipBuilder(std::move(openZipBuilder))
{
    setObjectName(QStringLiteral("frmsplash"));
    setWindowTitle(QStringLiteral("Velquin"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus); // the window takes the keys, not its labels

    Frame1 = new QFrame(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameShape(QFrame::Box);
    Frame1->setFrameShadow(QFrame::Sunken);

    auto label = [this](const char* name, const QString& text, const QFont& font, Qt::Alignment align) {
        auto* widget = new QLabel(text, Frame1);
        widget->setObjectName(QString::fromLatin1(name));
        widget->setFont(font);
        widget->setAlignment(align);
        return widget;
    };
    lblProductName = label("lblProductName", QStringLiteral("Velquin"), arial(15.75, true), Qt::AlignCenter);
    lblVersion = label("lblVersion", QStringLiteral("Version 4.1"), arial(9.75), Qt::AlignCenter);
    lblCopyright[0] = label("lblCopyright_0", QStringLiteral("Copyright \u00a9 2001-2004 Halvorne Software"),
                            arial(8.25), Qt::AlignCenter);
    lblCopyright[1] = label("lblCopyright_1", QStringLiteral("All rights reserved by Halvorne Software."),
                            arial(8.25), Qt::AlignCenter);

    auto* inner = new QVBoxLayout(Frame1);
    inner->setContentsMargins(12, 12, 12, 12);
    inner->addStretch(2);
    inner->addWidget(lblProductName);
    inner->addSpacing(4);
    inner->addWidget(lblVersion);
    inner->addStretch(3);
    inner->addWidget(lblCopyright[0]);
    inner->addWidget(lblCopyright[1]);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addWidget(Frame1);
    setFixedSize(tw(5775), tw(3180));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    Timer1->setInterval(3500);
    connect(Timer1, &QTimer::timeout, this, &frmsplash::Timer1_Timer);
    Timer1->start();
}

int frmsplash::tw(int twips) const
{
    return twipsToPixels(*this, twips);
}

void frmsplash::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    centreOnScreen(*this);
}

void frmsplash::Timer1_Timer()
{
    close();
}

void frmsplash::keyPressEvent(QKeyEvent* event)
{
    // Only keys that type something; Shift, the arrows and the like do nothing.
    const bool typed = !event->text().isEmpty() || event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Backspace;
    if (!typed) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const std::function<void()> open = m_openZipBuilder; // this window is on its way out
    close();
    if (open)
        open();
}

void frmsplash::mousePressEvent(QMouseEvent* event)
{
    // The labels pass their clicks on: anywhere on the frame closes the window.
    event->accept();
    close();
}

} // namespace velquin
