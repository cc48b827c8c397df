// What every prompt of the shell shares: the line naming the page that asks,
// and how a dialog is put in front of the user.
#pragma once

#include <QString>
#include <string>

class QWidget;

// Longest origin shown; a longer one is elided in the middle.
inline constexpr int kOriginShownChars = 100;

// The origin as safe plain text: control, format and separator characters
// become U+FFFD, invalid UTF-8 is replaced, past kOriginShownChars characters
// the middle gives way to "…". Empty or "null" gives the interface language's
// word for unknown.
QString ShownOrigin(const std::string& origin);

// "Requested by: " (in the interface language) and ShownOrigin(origin).
QString OriginLine(const std::string& origin);

// Topmost, centred on its screen, raised and given the keyboard focus, so it
// comes up in front even without a window manager. Call before exec().
void PutInFront(QWidget* dialog);
