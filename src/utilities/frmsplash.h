#pragma once

#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QTimer;

namespace velquin {

// The About window: name, version and copyright for a few seconds. A click
// closes it; a key that types a character closes it and opens the zip builder
// through the callback the opener supplies.
class frmsplash : public QWidget {
    Q_OBJECT
public:
    explicit frmsplash(std::function<void()> openZipBuilder, QWidget* parent = nullptr);

    QFrame* Frame1 = nullptr;
    QLabel* lblProductName = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblCopyright[2] = {nullptr, nullptr};
    QTimer* Timer1 = nullptr;

    void Timer1_Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int tw(int twips) const;

    std::function<void()> m_openZipBuilder;
    bool m_centred = false;
};

} // namespace velquin
