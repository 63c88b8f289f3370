import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { CodeEntry } from "../../../../src/features/account/views/CodeEntry";

describe("CodeEntry", () => {
  const copy = { codeLabel: "Code", codeHint: "From the app", codeSubmit: "Confirm", codeVerifying: "Confirming…" };

  it("six digits verify by themselves; the answered error text shows", async () => {
    const onVerify = vi.fn(async () => "Wrong code");
    render(<CodeEntry copy={copy} onVerify={onVerify} />);
    fireEvent.input(screen.getByLabelText("Code"), { target: { value: "12a34567" } });
    expect(onVerify).toHaveBeenCalledWith("123456");
    expect(await screen.findByText("Wrong code")).toBeTruthy();
  });

  it("a disabled entry takes no input", () => {
    render(<CodeEntry copy={copy} onVerify={async () => null} disabled />);
    expect((screen.getByLabelText("Code") as HTMLInputElement).matches(":disabled")).toBe(true);
  });
});
