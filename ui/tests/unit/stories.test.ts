import { describe, expect, it } from "vitest";
import { isVideoUrl, nextPosition, previousPosition, type StoryPosition } from "../../src/components/stories";
import type { StoryRecord } from "../../src/model/subscription";

const story = (frames: number): StoryRecord => ({
  preview: `p${frames}`,
  frames: Array.from({ length: frames }, (_, i) => `https://x.io/${i}.jpg`),
});
const stories = [story(2), story(1), story(3)];
const at = (s: number, f: number): StoryPosition => ({ story: s, frame: f });

describe("story navigation", () => {
  it.each<[string, StoryPosition, StoryPosition | null]>([
    ["next frame", at(0, 0), at(0, 1)],
    ["after the last frame the next story", at(0, 1), at(1, 0)],
    ["single-frame story moves on", at(1, 0), at(2, 0)],
    ["after the last frame of the last story close", at(2, 2), null],
  ])("forward: %s", (_n, from, to) => expect(nextPosition(stories, from)).toEqual(to));

  it.each<[string, StoryPosition, StoryPosition]>([
    ["previous frame", at(2, 2), at(2, 1)],
    ["first frame goes to the previous story's first frame", at(2, 0), at(1, 0)],
    ["from the second story", at(1, 0), at(0, 0)],
    ["first frame of the first story stays", at(0, 0), at(0, 0)],
  ])("back: %s", (_n, from, to) => expect(previousPosition(from)).toEqual(to));

  it.each<[string, boolean]>([
    ["https://x.io/a.mp4", true],
    ["https://x.io/a.MP4?token=1", true],
    ["https://x.io/a.webm#t=2", true],
    ["https://x.io/a.mov", true],
    ["https://x.io/a.m4v", true],
    ["https://x.io/a.ogv", true],
    ["https://x.io/a.jpg?f=.mp4", false],
    ["https://x.io/mp4", false],
  ])("isVideoUrl(%s)", (url, video) => expect(isVideoUrl(url)).toBe(video));
});
