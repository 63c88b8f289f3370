// The label and detail of the settings row a field sits in: a field with no
// name of its own takes the row's label as its name and the detail as its
// description, as a screen reader would read the row.
import { createContext, useContext } from "react";

export type RowLabelIds = { labelId: string; detailId?: string };

export const RowLabelContext = createContext<RowLabelIds | null>(null);

type Named = {
  id?: string;
  "aria-label"?: string;
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
};

/** The naming attributes a field gets from its row, unless it is named already. */
export function useRowNaming(own: Named): Pick<Named, "aria-labelledby" | "aria-describedby"> {
  const row = useContext(RowLabelContext);
  if (!row || own.id || own["aria-label"] || own["aria-labelledby"]) return {};
  return { "aria-labelledby": row.labelId, "aria-describedby": own["aria-describedby"] ?? row.detailId };
}
