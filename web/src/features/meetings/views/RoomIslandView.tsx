// The bar's expanded island while a room runs: the room card on the bar's
// shared room model, with the bar's own buttons at the end of its head row.
import type { ReactNode } from "react";
import { NativeBridge, inShell } from "../../../platform/bridge";
import { copyInvite } from "../open";
import { barSalaModel, useBarSala } from "../sala/useSala";
import { detectedCall } from "../sala/call";
import { SalaCard, salaView } from "./SalaCard";

export function RoomIslandView({
  toast,
  target,
  onTarget,
  onDuckOff,
  lead,
  actions,
}: {
  toast(text: string): void;
  target: string | null;
  onTarget(): void;
  onDuckOff?(): void;
  lead?: ReactNode;
  actions?: ReactNode;
}) {
  const model = barSalaModel();
  const snap = useBarSala();
  const room = snap.state?.room ?? "";
  return (
    <SalaCard
      sala={salaView(model, snap)}
      onCopyInvite={() => {
        copyInvite(room, toast);
        model.setInviteOpen(true);
      }}
      lead={lead}
      actions={actions}
      target={target}
      onTarget={onTarget}
      onDuckOff={onDuckOff}
      onAgentView={(enabled, everyS) => {
        if (!inShell) return;
        // The agent view watches the video call the user is in.
        NativeBridge.setAgentView(enabled, everyS, detectedCall()).catch((e) => toast(String(e)));
      }}
    />
  );
}
