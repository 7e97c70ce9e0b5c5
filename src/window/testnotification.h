#pragma once

#include <QString>

class Notification;

// Random content for trying out the notifications panel by hand (Ctrl+Alt+Shift+N).

// A parentless notification of random type, title, message, countdown and buttons.
Notification *makeTestNotification();
// Lower-case letters; the length lies in [min, max), at least one letter.
QString randomWord(int min, int max);
// Words of 2 to 11 letters separated by single spaces, the first letter upper-cased; the word
// count lies in [min, max), at least one word.
QString randomSentence(int min, int max);
