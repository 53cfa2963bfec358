#include "server/redis/reconnect_backoff.h"
#include "server/redis/redis_url.h"

#include <gtest/gtest.h>

namespace tavoro::server::redis {
namespace {

struct UrlCase {
    const char* text;
    const char* host;
    int port;
    const char* user;
    const char* password;
    int db;
    const char* redacted;
};

TEST(RedisUrl, ParsesEndpointsCredentialsAndDatabases)
{
    const UrlCase cases[] = {
        {"redis://127.0.0.1:6380", "127.0.0.1", 6380, "", "", 0, "redis://127.0.0.1:6380/0"},
        {"redis://cache.internal", "cache.internal", 6379, "", "", 0, "redis://cache.internal:6379/0"},
        {"redis://host:1/", "host", 1, "", "", 0, "redis://host:1/0"},
        {"redis://:s3cret@host:7000/3", "host", 7000, "", "s3cret", 3, "redis://:***@host:7000/3"},
        {"redis://app:pw@host/2", "host", 6379, "app", "pw", 2, "redis://app:***@host:6379/2"},
        {"redis://:p%40ss%2Fw%3Ard@[::1]:6390", "::1", 6390, "", "p@ss/w:rd", 0, "redis://:***@[::1]:6390/0"},
        {"redis://:a@b@host", "host", 6379, "", "a@b", 0, "redis://:***@host:6379/0"},
    };
    for (const auto& c : cases) {
        const auto url = parseRedisUrl(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->user, c.user) << c.text;
        EXPECT_EQ(url->password, c.password) << c.text;
        EXPECT_EQ(url->db, c.db) << c.text;
        EXPECT_EQ(url->redacted(), c.redacted) << c.text;
    }
}

TEST(RedisUrl, RejectsMalformedUrlsWithoutQuotingThePassword)
{
    for (const auto* text : {"", "http://host", "redis:/host", "redis://", "redis://:6379", "redis://host:",
             "redis://host:0", "redis://host:65536", "redis://host:63x9", "redis://host:+80", "redis://ho st",
             "redis://a:b:c", "redis://[::1", "redis://[]:1", "redis://[::1]x", "redis://host/x", "redis://host/-1",
             "redis://host/1/2", "redis://host?db=1", "redis://hunter2@host", "redis://:@host", "redis://:hunter2%4@host",
             "redis://:hunter2%zz@host"}) {
        const auto url = parseRedisUrl(text);
        ASSERT_FALSE(url) << text;
        EXPECT_FALSE(url.error().empty()) << text;
        EXPECT_EQ(url.error().find("hunter2"), std::string::npos) << text;
    }
}

TEST(ReconnectBackoff, DoublesUpToTheCeilingAndStartsOverOnceConnected)
{
    using std::chrono::milliseconds;
    ReconnectBackoff backoff(milliseconds(100), milliseconds(1000));
    std::vector<milliseconds> delays;
    for (int i = 0; i < 6; ++i) {
        delays.push_back(backoff.nextDelay());
    }
    EXPECT_EQ(delays, (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(400),
                          milliseconds(800), milliseconds(1000), milliseconds(1000)}));
    backoff.connected();
    EXPECT_EQ(backoff.nextDelay(), milliseconds(100));
    EXPECT_EQ(backoff.nextDelay(), milliseconds(200));
}

} // namespace
} // namespace tavoro::server::redis
