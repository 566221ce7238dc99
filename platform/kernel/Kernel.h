#pragma once
// All of the kernel objects in one include.

#include "platform/kernel/Arena.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/FileMapping.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Token.h"
#include "platform/kernel/Wait.h"
