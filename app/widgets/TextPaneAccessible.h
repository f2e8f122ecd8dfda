#pragma once
// What screen readers see of a text pane: a read-only multi-line text with
// Qt's text interface. Every query is answered from the pane's line index
// and converts only the characters asked for, so a body of hundreds of
// megabytes costs no more to read by line than a short one.

// Makes Qt create the pane's interface; the pane calls it when it is made.
void InstallTextPaneAccessibility();
