// The account section's translation-server row names the server the engine is
// handed: the application's own address when it gives one, else the pod's.
import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import { AccountSection } from "../../../../src/features/preferences/sections/AccountSection";
import type { Account } from "../../../../src/features/account/useBackend";

const pod = { url: "ws://127.0.0.1:8010", region: "local", active: true };

function account(serverInUse: string): Account {
  return {
    ready: true,
    mode: "mock",
    user: { id: "demo-user", email: "ana@example.com", accessToken: "t", name: "", avatarUrl: "" },
    profile: null,
    pod,
    serverInUse,
    busy: false,
    signOut: async () => {},
  } as unknown as Account;
}

describe("the demo account's translation server", () => {
  it.each([
    ["the pod's, by its region", pod.url, "ws://127.0.0.1:8010", "local"],
    ["the application's own, by its host", "ws://10.1.2.3:9000/ws", "ws://10.1.2.3:9000/ws", "10.1.2.3:9000"],
    ["none", "", "No server available right now. Try again in a moment.", "none"],
  ])("%s", (_, inUse, detail, dot) => {
    const { container } = render(<AccountSection account={account(inUse)} brand={null} />);
    const text = container.textContent ?? "";
    expect(text).toContain(detail);
    expect(text).toContain(dot);
    if (inUse !== pod.url) expect(text).not.toContain(pod.url);
  });
});
