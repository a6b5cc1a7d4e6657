#include "channeltable.h"

ChannelTable &channelTable()
{
    static ChannelTable table;
    return table;
}
