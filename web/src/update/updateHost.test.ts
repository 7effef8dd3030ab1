import { expect, it } from "vitest";
import { storeUpdatesLink } from "./updateHost";

it.each([
  ["mac-app-store", "macappstore://showUpdatesPage"],
  ["microsoft-store", "ms-windows-store://downloadsandupdates"],
  ["self", "ms-windows-store://downloadsandupdates"],
])("storeUpdatesLink(%s) is %s", (channel, link) => {
  expect(storeUpdatesLink(channel)).toBe(link);
});
