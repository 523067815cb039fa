#pragma once

// filterhost apply MODULE IN OUT [settings and host options]: converts an
// image file with the plug-in exactly as the image editor would.
int ApplyCommand(int argc, char** argv);
