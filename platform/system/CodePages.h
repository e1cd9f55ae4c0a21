#pragma once

namespace vantrel::platform {

// The process-wide ANSI and OEM code pages that stand in for GetACP and GetOEMCP.
// They start as 1252 and 437; an application that works in another locale sets both once.
int getAnsiCodePage();
int getOemCodePage();

// Sets both code pages; a value of 0 or below keeps the current one.
void setCodePages(int ansiCodePage, int oemCodePage);

} // namespace vantrel::platform
