// The story viewer's pure rules: which frames are videos and where next and previous lead.

import type { StoryRecord } from "../model/subscription";

const VIDEO = /\.(mp4|webm|mov|m4v|ogv)$/i;

export function isVideoUrl(url: string): boolean {
  return VIDEO.test(url.split(/[?#]/, 1)[0]);
}

export interface StoryPosition {
  story: number;
  frame: number;
}

/** Forward: next frame, else the next story's first, else close (null). */
export function nextPosition(stories: StoryRecord[], at: StoryPosition): StoryPosition | null {
  const frames = stories[at.story]?.frames.length ?? 0;
  if (at.frame + 1 < frames) return { story: at.story, frame: at.frame + 1 };
  if (at.story + 1 < stories.length) return { story: at.story + 1, frame: 0 };
  return null;
}

/** Back: previous frame, else the previous story from its first frame, else stay. */
export function previousPosition(at: StoryPosition): StoryPosition {
  if (at.frame > 0) return { story: at.story, frame: at.frame - 1 };
  if (at.story > 0) return { story: at.story - 1, frame: 0 };
  return at;
}

export const IMAGE_FRAME_MS = 6000;
