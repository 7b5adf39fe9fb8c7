import type { StoryRecord } from "../model/subscription";

export function StoryStrip({
  stories,
  seen,
  onOpen,
}: {
  stories: StoryRecord[];
  seen: ReadonlySet<string>;
  onOpen: (index: number) => void;
}) {
  return (
    <div className="flex gap-1 overflow-x-auto" data-testid="story-strip">
      {stories.map((story, index) => (
        <button
          key={`${story.preview}-${index}`}
          type="button"
          className="flex w-[68px] shrink-0 flex-col items-center gap-1"
          onClick={() => onOpen(index)}
        >
          <span
            className="flex h-[62px] w-[62px] items-center justify-center rounded-full p-[2.5px]"
            data-seen={seen.has(story.preview) ? "" : undefined}
            style={{
              background: seen.has(story.preview)
                ? "var(--card-border)"
                : "conic-gradient(from 140deg, var(--accent), var(--accent-2), var(--accent))",
            }}
          >
            <img
              src={story.preview}
              alt=""
              className="h-full w-full rounded-full border-2 border-[var(--bg-base)] object-cover"
            />
          </span>
          {story.title && <span className="w-full truncate text-center text-[10.5px]">{story.title}</span>}
        </button>
      ))}
    </div>
  );
}
