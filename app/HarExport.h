#pragma once
// Exchanges exported as a HAR file the user names: the main window's
// Program menu exports the last exchange, the history the ones chosen in
// it. The secrets are masked as the history masks them (the values of
// header lines and form fields that carry secrets, also where a head echoes
// them), since a HAR file is made to be shared, and the dialog and the
// status line say so.
#include "exchange/Exchange.h"

#include <memory>
#include <string>
#include <vector>

class QWidget;

// Asks for a file (offering exchange.har) and writes Exchanges to it as one
// HAR 1.2 log, streamed, through a temporary file that replaces the target
// only once complete. Returns what the status line says ("Exported 3
// entries to /home/me/exchange.har (secrets masked)"), or nothing when the
// user cancelled; a failed write raises an Exception naming the file.
std::string ExportHar(const std::vector<std::shared_ptr<const TExchange>>& Exchanges,
                      QWidget* Parent);
