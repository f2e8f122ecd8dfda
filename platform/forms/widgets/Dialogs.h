#pragma once
// The widget half of the forms layer: the modal error box and shell open.
#include <string>

// Installs QMessageBox::critical as the application's error box.
void InstallMessageBoxErrorBox();

// The shell's "open" operation on an address: false when no program could be
// started for it (no mail program, no browser).
bool ShellOpen(const std::string& Address);
