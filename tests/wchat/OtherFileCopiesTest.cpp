// Carved copies of messages live in another file: recognised by server id and
// time alone, each noting its page and the conversations it proves.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "wchat/OtherFileCopies.h"
#include "wchat/RecoveryStore.h"
#include "wchat/WchatFriendDeducer.h"

using talwen::common::ErrorInfo;
using namespace talwen::wchat;

namespace {

std::shared_ptr<WchatChat> carved(std::optional<int64_t> svrId, std::optional<int32_t> time,
                                  std::optional<int32_t> page, int64_t walFrame = -1) {
    auto chat = std::make_shared<WchatChat>(2);
    if (svrId) chat->setMesSvrId(*svrId);
    if (time) chat->setCreateTime(*time);
    if (page) chat->setPageNumber(*page);
    chat->setMessage("x");
    chat->setWalFrame(walFrame);
    return chat;
}

TEST(OtherFileCopies, TakesOnlyRowsWithTheServerIdAndTimeOfALiveMessage) {
    OtherFileCopies copies;
    copies.add(77, 1500000000, 5);
    copies.add(88, 1500000100, 6);
    copies.add(88, 1500000100, 7);  // the same key live in two conversations
    copies.add(99, 1500000200, 0);  // a live message tied to none
    copies.seal();
    struct Case {
        const char* name;
        std::shared_ptr<WchatChat> row;
        bool taken;
    };
    const Case cases[] = {
        {"same id and time", carved(77, 1500000000, 10), true},
        {"same id, another time", carved(77, 1500000001, 10), false},
        {"same time, another id", carved(78, 1500000000, 10), false},
        {"no server id", carved(std::nullopt, 1500000000, 10), false},
        {"server id 0", carved(0, 1500000000, 10), false},
        {"no time", carved(77, std::nullopt, 10), false},
        {"two conversations, on a page of the log", carved(88, 1500000100, 11, 3), true},
        {"no page number", carved(77, 1500000000, std::nullopt), true},
        {"tied to none", carved(99, 1500000200, 12), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.taken, copies.take(*c.row)) << c.name;
    EXPECT_EQ(4u, copies.taken());
    const OtherFileCopies::CopyPages expected = {
        {{10, 0}, {5}}, {{11, 3}, {6, 7}}, {{12, 0}, {0}}};
    EXPECT_EQ(expected, copies.pages());
}

// The keys come from the store's live messages with their live owner; carved
// rows and live rows without a server id give none.
TEST(OtherFileCopies, LoadsTheLiveMessagesOfTheStore) {
    ErrorInfo error;
    auto store = RecoveryStore::create("", &error);
    ASSERT_NE(nullptr, store) << error.getMessage();
    WchatFriend contact(1);
    contact.setUsrName("alice");
    const int64_t alice = store->insertFriend(contact, &error);
    auto add = [&](uint16_t obtainWay, std::optional<int64_t> svrId, int32_t time) {
        auto chat = std::make_shared<WchatChat>(obtainWay);
        if (svrId) chat->setMesSvrId(*svrId);
        chat->setCreateTime(time);
        store->insertChats({chat}, &error);
        store->insertChatRoomsOfChat(WchatFriendDeducer::kRoomLiveOwner, chat->getRcChatId(), {alice}, &error);
    };
    add(1, 77, 1500000000);
    add(1, std::nullopt, 1500000001);
    add(2, 88, 1500000002);
    OtherFileCopies copies;
    copies.load(store->connection(), &error);
    ASSERT_TRUE(error.isSuccess()) << error.getMessage();
    EXPECT_EQ(1u, copies.size());
    EXPECT_TRUE(copies.take(*carved(77, 1500000000, 4)));
    EXPECT_FALSE(copies.take(*carved(88, 1500000002, 4)));
    EXPECT_EQ((OtherFileCopies::CopyPages{{{4, 0}, {alice}}}), copies.pages());

    // The next file: the keys of the messages added since join the earlier ones
    // once each, in order, and the pages start over.
    add(1, 66, 1500000003);
    add(1, 99, 1500000004);
    copies.startFile();
    copies.load(store->connection(), &error);
    ASSERT_TRUE(error.isSuccess()) << error.getMessage();
    EXPECT_EQ(3u, copies.size());
    EXPECT_TRUE(copies.pages().empty());
    EXPECT_EQ(0u, copies.taken());
    for (const auto& [svrId, time] : {std::pair<int64_t, int32_t>{66, 1500000003}, {77, 1500000000}, {99, 1500000004}})
        EXPECT_TRUE(copies.take(*carved(svrId, time, 5))) << svrId;
    copies.load(store->connection(), &error);
    EXPECT_EQ(3u, copies.size());
    store->close();
}

}  // namespace
