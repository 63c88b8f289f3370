// The organisation's logo square, or the product mark when there is no brand.
import { BrandMark } from "./kit";
import { mergeClasses } from "./kit/classes";
import type { OrgBrand } from "../platform/backend/org";

export function BrandLogo({
  size = 64,
  className,
  brand,
}: {
  size?: number;
  className?: string;
  brand?: OrgBrand | null;
}) {
  return (
    <span
      data-brand-logo=""
      className={mergeClasses(
        "inline-flex shrink-0 items-center justify-center overflow-hidden border border-line bg-surface text-ink",
        className,
      )}
      style={{ width: size, height: size, borderRadius: Math.round(size * 0.28) }}
    >
      {brand?.icon ? (
        <img
          src={brand.icon}
          alt={brand.name}
          title={brand.name}
          className="size-full object-cover"
          draggable={false}
        />
      ) : (
        <BrandMark size={Math.round(size * 0.56)} />
      )}
    </span>
  );
}
