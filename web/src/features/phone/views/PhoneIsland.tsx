// The island's "phone" view, drawn from the bar's phone model with the call
// room's captions.
import { Suspense } from "react";
import { useBarSala } from "../../meetings";
import type { BarControls } from "../../../ui/bar/plugin";
import { usePhoneModel } from "../usePhone";
import { CallView, openDialer, setPadOpen, usePadOpen } from "../bar";

export function PhoneIslandView({ bar, mine }: { bar: BarControls; mine: string }) {
  const p = usePhoneModel();
  const captions = useBarSala((s) => s.captions);
  const pad = usePadOpen();
  if (!p.call) return null;
  const call = p.call;
  const contact = p.callContact;
  return (
    <div className="w-[524px] px-1 py-1">
      <Suspense fallback={null}>
        <CallView
          phone={p}
          mine={mine}
          captions={captions}
          padOpen={pad}
          onCollapse={bar.collapse}
          onPad={() => setPadOpen(!pad)}
          onRetry={() => {
            p.dismiss();
            void p.dial({ to: call.remote_e164, contact });
          }}
          onShowNumber={() => {
            p.dismiss();
            p.setNumber(call.remote_e164);
            p.setTab("keypad");
            void openDialer(bar);
          }}
        />
      </Suspense>
    </div>
  );
}
