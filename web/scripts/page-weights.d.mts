export declare const pages: string[];
export interface PageWeight {
  page: string;
  /** The locale whose first load is the heaviest (null for a build without start texts). */
  locale: string | null;
  files: { file: string; plain: number; packed: number }[];
  plain: number;
  packed: number;
  /** The font files counted for a locale's first load. */
  fontsFor(locale: string): string[];
}
export declare function pageWeights(distDir: string): PageWeight[];
