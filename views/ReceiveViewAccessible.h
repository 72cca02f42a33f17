#pragma once

// Makes assistive technology read a receive view as a read-only multi-line text: its
// role, its name, its text and its selection. Called by every view; installs once.
void installReceiveViewAccessibility();
