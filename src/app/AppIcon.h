// The application's icon and logo, drawn in code so that they need no image
// plug-in.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace vlx::app {

QPixmap LogoPixmap(int size);
QIcon AppIcon();

}  // namespace vlx::app
