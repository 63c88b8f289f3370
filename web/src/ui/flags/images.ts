// The 29 square flags (drawn on 512 x 512, so they crop cleanly into a circle).
// The three most detailed drawings are files of their own; the others travel
// inside this module as data addresses.
import f_br from "flag-icons/flags/1x1/br.svg";
import f_cnSvg from "flag-icons/flags/1x1/cn.svg?raw";
import f_czSvg from "flag-icons/flags/1x1/cz.svg?raw";
import f_deSvg from "flag-icons/flags/1x1/de.svg?raw";
import f_dkSvg from "flag-icons/flags/1x1/dk.svg?raw";
import f_esSvg from "flag-icons/flags/1x1/es.svg?raw";
import f_fiSvg from "flag-icons/flags/1x1/fi.svg?raw";
import f_frSvg from "flag-icons/flags/1x1/fr.svg?raw";
import f_gbSvg from "flag-icons/flags/1x1/gb.svg?raw";
import f_grSvg from "flag-icons/flags/1x1/gr.svg?raw";
import f_huSvg from "flag-icons/flags/1x1/hu.svg?raw";
import f_idSvg from "flag-icons/flags/1x1/id.svg?raw";
import f_inSvg from "flag-icons/flags/1x1/in.svg?raw";
import f_itSvg from "flag-icons/flags/1x1/it.svg?raw";
import f_jpSvg from "flag-icons/flags/1x1/jp.svg?raw";
import f_krSvg from "flag-icons/flags/1x1/kr.svg?raw";
import f_mxSvg from "flag-icons/flags/1x1/mx.svg?raw";
import f_nlSvg from "flag-icons/flags/1x1/nl.svg?raw";
import f_noSvg from "flag-icons/flags/1x1/no.svg?raw";
import f_plSvg from "flag-icons/flags/1x1/pl.svg?raw";
import f_pt from "flag-icons/flags/1x1/pt.svg";
import f_roSvg from "flag-icons/flags/1x1/ro.svg?raw";
import f_ruSvg from "flag-icons/flags/1x1/ru.svg?raw";
import f_sa from "flag-icons/flags/1x1/sa.svg";
import f_seSvg from "flag-icons/flags/1x1/se.svg?raw";
import f_trSvg from "flag-icons/flags/1x1/tr.svg?raw";
import f_uaSvg from "flag-icons/flags/1x1/ua.svg?raw";
import f_usSvg from "flag-icons/flags/1x1/us.svg?raw";
import f_vnSvg from "flag-icons/flags/1x1/vn.svg?raw";

const inline = (svg: string) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

export const flagImages: Readonly<Record<string, string>> = {
  br: f_br,
  cn: inline(f_cnSvg),
  cz: inline(f_czSvg),
  de: inline(f_deSvg),
  dk: inline(f_dkSvg),
  es: inline(f_esSvg),
  fi: inline(f_fiSvg),
  fr: inline(f_frSvg),
  gb: inline(f_gbSvg),
  gr: inline(f_grSvg),
  hu: inline(f_huSvg),
  id: inline(f_idSvg),
  in: inline(f_inSvg),
  it: inline(f_itSvg),
  jp: inline(f_jpSvg),
  kr: inline(f_krSvg),
  mx: inline(f_mxSvg),
  nl: inline(f_nlSvg),
  no: inline(f_noSvg),
  pl: inline(f_plSvg),
  pt: f_pt,
  ro: inline(f_roSvg),
  ru: inline(f_ruSvg),
  sa: f_sa,
  se: inline(f_seSvg),
  tr: inline(f_trSvg),
  ua: inline(f_uaSvg),
  us: inline(f_usSvg),
  vn: inline(f_vnSvg),
};
