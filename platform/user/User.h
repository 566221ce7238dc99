#pragma once
// The window and message layer in one include: windows and classes, queues and
// messages, timers, waiting for input idle, message boxes.

#include "platform/user/InputIdle.h"
#include "platform/user/Message.h"
#include "platform/user/MessageBox.h"
#include "platform/user/Timer.h"
#include "platform/user/Types.h"
#include "platform/user/Window.h"
