/*
 * Checks is_on_origin against one asset origin. Case differences still match, while other hosts,
 * ports, schemes, userinfo parts, non-hierarchical URIs and unparsable or null input do not.
 */
#include "transport/origin.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Origin, OnlyPagesOfTheAssetOriginMatch) {
  const Origin asset = parse_origin("vemora://app");
  ASSERT_TRUE(asset.valid);
  struct Case {
    const char* uri;
    bool on_origin;
  };
  const Case cases[] = {
      {"vemora://app/index.html", true},
      {"vemora://app/index.html?vemora-notifications=1#x", true},
      {"vemora://app", true},
      {"VEMORA://APP/index.html", true},
      {"vemora://app.evil/index.html", false},
      {"vemora://appx/", false},
      {"vemora://evil@app/", false},
      {"vemora://app@evil/", false},
      {"vemora://app:8080/", false},
      {"vemora-other://app/index.html", false},
      {"http://app/index.html", false},
      {"data:text/html,<p>hi</p>", false},
      {"about:blank", false},
      {"", false},
      {"not a uri", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_on_origin(c.uri, asset), c.on_origin) << c.uri;
  EXPECT_FALSE(is_on_origin(nullptr, asset));
  // An invalid origin matches nothing, even an address that parses.
  EXPECT_FALSE(is_on_origin("vemora://app/", parse_origin("garbage")));
}

}  // namespace
}  // namespace shell
