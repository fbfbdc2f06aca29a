#pragma once

// False when the desktop's file associations name no program for PDF files, so the help
// documents could not be shown; true when one is named or the associations cannot be
// asked (then the desktop's opener has the last word).
bool pdf_viewer_known();
