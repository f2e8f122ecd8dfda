#pragma once
// The widget half of the forms layer: the modal error box and shell open.
#include <string>

// Installs QMessageBox::critical as the application's error box.
void InstallMessageBoxErrorBox();

// The shell's "open" operation on an address; its result is not reported.
void ShellOpen(const std::string& Address);
