// The bar's menus and card buttons name each item by its action's label, as the
// table gives it, and run the action by its id.
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ActionTable } from "../../../../src/windows/bar/actions/useActionTable";
import { IslandMenu, ProfileMenu } from "../../../../src/windows/bar/menus/MenuViews";
import { LangSuggestCard } from "../../../../src/windows/bar/island/cards";

function fakeTable() {
  const run = vi.fn();
  const table: ActionTable = { run, label: (id) => `«${id}»` };
  return { table, run };
}

const me = { name: "Ana", email: "ana@example.com", avatarUrl: null };

describe("items named by their actions", () => {
  it.each([
    [
      "the island menu",
      (t: ActionTable) => <IslandMenu table={t} dock={null} />,
      ["opacity.open", "island.hide", "island.quit"],
    ],
    [
      "the profile menu",
      (t: ActionTable) => <ProfileMenu table={t} me={me} updateTo={null} onUpdate={() => {}} />,
      ["account.web", "tour.start"],
    ],
    [
      "the language suggestion",
      (t: ActionTable) => <LangSuggestCard code="fr" table={t} />,
      ["lang.suggest.no", "lang.suggest.yes"],
    ],
  ] as const)("%s", (_, view, ids) => {
    const { table, run } = fakeTable();
    render(view(table));
    for (const id of ids) fireEvent.click(screen.getByText(`«${id}»`));
    expect(run.mock.calls.map(([id]) => id)).toEqual(ids);
  });

  it("the profile menu's sign-out item is the action's label, and it runs only once confirmed", () => {
    const { table, run } = fakeTable();
    render(<ProfileMenu table={table} me={me} updateTo={null} onUpdate={() => {}} />);
    fireEvent.click(screen.getByText("«account.signOut»"));
    expect(run).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector("[data-profile-signout]")!);
    expect(run.mock.calls).toEqual([["account.signOut"]]);
  });
});
