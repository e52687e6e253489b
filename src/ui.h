// The setup window and the background install that reports into it.
#pragma once

int runUI();
