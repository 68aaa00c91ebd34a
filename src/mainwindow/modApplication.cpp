#include "mainwindow/modApplication.h"

#include <QCoreApplication>

namespace velquin {

void SetApplicationIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Velquin"));
}

} // namespace velquin
