import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Composes class names; later Tailwind utilities win over earlier conflicting ones. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
