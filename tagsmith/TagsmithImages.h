#pragma once

#include <QIcon>

// The key writer's own pictures, drawn in code.

// Icon 128, the program icon: a key over a transponder card.
QIcon TagsmithIcon();
// The info button's picture: the desktop theme's about icon, or a drawn "i".
QIcon InfoIcon();
