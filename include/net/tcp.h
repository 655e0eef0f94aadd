// tcp.h - the whole TCP transport in one include: framing, peers, dispatcher, channels, the
// server, the client and the shared network functions. The transport moves framed bytes and signals and knows nothing of
// the game; the programs' handlers sit on top of it.
#pragma once

#include "include/net/channel.h"
#include "include/net/client.h"
#include "include/net/dispatcher.h"
#include "include/net/event_lock.h"
#include "include/net/network.h"
#include "include/net/peer.h"
#include "include/net/server.h"
#include "include/net/socket_access.h"
#include "include/net/thread_object.h"
