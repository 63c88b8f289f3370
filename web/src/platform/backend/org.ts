// The organisation a user belongs to, as the entitlements reply tells it: its
// id, its brand (name, icon and colours) and its feature switches.
import { orgFeatures, type OrgFeatures } from "../../features/meetings/rules/meetings";

export interface OrgBrand {
  name: string;
  icon: string | null;
  accent: string | null;
  onAccent: string | null;
}

export interface OrgContext {
  orgId: string | null;
  brand: OrgBrand | null;
  features: OrgFeatures | null;
}

const HEX6 = /^#[0-9a-fA-F]{6}$/;

/** A reply's brand object as an `OrgBrand`; no name, no brand. */
export function toOrgBrand(v: unknown): OrgBrand | null {
  if (!v || typeof v !== "object") return null;
  const b = v as Record<string, unknown>;
  const name = typeof b.name === "string" ? b.name.trim().slice(0, 80) : "";
  if (!name) return null;
  const icon = typeof b.icon === "string" && b.icon.startsWith("https://") ? b.icon : null;
  const color = (c: unknown) => (typeof c === "string" && HEX6.test(c) ? c : null);
  return { name, icon, accent: color(b.accent), onAccent: color(b.onAccent) };
}

export function toOrgContext(reply: Record<string, unknown>): OrgContext {
  const raw = reply.orgId ?? reply.org_id;
  const id = typeof raw === "string" ? raw.trim().slice(0, 64) : "";
  const hasFeatures = !!reply.features && typeof reply.features === "object" && !Array.isArray(reply.features);
  return { orgId: id || null, brand: toOrgBrand(reply.brand), features: hasFeatures ? orgFeatures(reply) : null };
}
