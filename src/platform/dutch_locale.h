#pragma once

class QCoreApplication;

namespace kv {

// Makes Dutch the program's only locale and loads Qt's own Dutch translations for the
// toolkit's built-in texts. Returns how many translation catalogs were installed.
int installDutchLocale(QCoreApplication &app);

} // namespace kv
