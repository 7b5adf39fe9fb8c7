import { motion } from "framer-motion";
import { Volume2, VolumeX, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { layerPanel, useLayerKeys } from "./dialogKeys";
import { SOUND_OFF_LABEL, SOUND_ON_LABEL, STORY_MORE } from "../i18n/strings";
import type { StoryRecord } from "../model/subscription";
import { IMAGE_FRAME_MS, isVideoUrl, nextPosition, previousPosition } from "./stories";

export interface StoryViewerProps {
  stories: StoryRecord[];
  index: number | null;
  onIndex: (index: number | null) => void;
  onClose: () => void;
  onSeen: (preview: string) => void;
  onLink: (url: string) => void;
}

export function StoryViewer({ stories, index, onIndex, onClose, onSeen, onLink }: StoryViewerProps) {
  const story = index === null ? undefined : stories[index];
  const [frame, setFrame] = useState(0);
  const [progress, setProgress] = useState(0);
  const [soundOn, setSoundOn] = useState(false);
  const [muted, setMuted] = useState(true);
  const video = useRef<HTMLVideoElement>(null);

  const url = story?.frames[frame];
  const isVideo = url !== undefined && isVideoUrl(url);
  const preview = story?.preview;

  const forward = () => {
    if (index === null) return;
    const next = nextPosition(stories, { story: index, frame });
    if (next === null) onClose();
    else if (next.story !== index) onIndex(next.story);
    else setFrame(next.frame);
  };
  const back = () => {
    if (index === null) return;
    const prev = previousPosition({ story: index, frame });
    if (prev.story !== index) onIndex(prev.story);
    else setFrame(prev.frame);
  };

  // The timers and the seen mark call the latest handlers, not those of the render that set them.
  const latest = useRef({ forward, onSeen });
  useEffect(() => {
    latest.current = { forward, onSeen };
  });

  // A new story starts at its first frame and counts as seen.
  useEffect(() => {
    setFrame(0);
    if (preview !== undefined) latest.current.onSeen(preview);
  }, [index, preview]);

  // Image frames move on after a fixed time; videos follow their playing position.
  useEffect(() => {
    setProgress(0);
    if (!url || isVideo) return;
    const started = Date.now();
    const show = () => setProgress(Math.min(1, (Date.now() - started) / IMAGE_FRAME_MS));
    // The bar's tick only draws: a hidden window has nothing to draw, so it does not wake for it.
    let tick: ReturnType<typeof setInterval> | undefined;
    const onVisibility = () => {
      clearInterval(tick);
      tick = undefined;
      if (document.visibilityState === "hidden") return;
      show();
      tick = setInterval(show, 100);
    };
    onVisibility();
    document.addEventListener("visibilitychange", onVisibility);
    const done = setTimeout(() => latest.current.forward(), IMAGE_FRAME_MS);
    return () => {
      clearInterval(tick);
      clearTimeout(done);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [index, frame, url, isVideo]);

  useEffect(() => setMuted(true), [url]);

  const layer = useRef<HTMLDivElement>(null);
  const { onKeyDown } = useLayerKeys(layer, story !== undefined, {
    onClose,
    onKey: (key) => {
      if (key === "ArrowLeft") back();
      else if (key === "ArrowRight") forward();
      else return false;
      return true;
    },
  });

  if (!story || index === null) return null;

  return (
    <motion.div
      {...layerPanel(layer, 70, story.title || "Stories", onKeyDown)}
      data-testid="story-viewer"
      className="fixed inset-0 z-[70] flex flex-col bg-black text-white"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
    >
      <div className="flex gap-1 px-3 pt-3">
        {story.frames.map((f, i) => (
          <div key={`${f}-${i}`} className="h-[3px] flex-1 overflow-hidden rounded bg-white/25">
            <div
              className="h-full bg-white"
              data-testid="story-bar"
              style={{ width: `${i < frame ? 100 : i === frame ? progress * 100 : 0}%` }}
            />
          </div>
        ))}
      </div>
      <div className="flex items-center gap-2 px-4 py-3">
        <span className="min-w-0 flex-1 truncate text-sm font-semibold">{story.title}</span>
        {isVideo && (
          <button
            type="button"
            aria-label={muted ? SOUND_ON_LABEL : SOUND_OFF_LABEL}
            onClick={() => {
              const next = !muted;
              setMuted(next);
              setSoundOn(!next);
              if (video.current) video.current.muted = next;
            }}
          >
            {muted ? <VolumeX size={20} /> : <Volume2 size={20} />}
          </button>
        )}
        <button type="button" aria-label="Close" onClick={onClose}>
          <X size={22} />
        </button>
      </div>
      <div
        className="relative min-h-0 flex-1"
        data-testid="story-frame"
        onClick={(e) => {
          const box = e.currentTarget.getBoundingClientRect();
          if (e.clientX - box.left < box.width / 3) back();
          else forward();
        }}
      >
        {isVideo ? (
          <video
            key={url}
            ref={video}
            src={url}
            className="h-full w-full object-contain"
            autoPlay
            playsInline
            muted
            preload="auto"
            onPlaying={(e) => {
              if (soundOn) {
                e.currentTarget.muted = false;
                setMuted(false);
              }
            }}
            onLoadedData={(e) => {
              if (e.currentTarget.paused) {
                e.currentTarget.muted = true;
                void e.currentTarget.play().catch(() => undefined);
              }
            }}
            onTimeUpdate={(e) => {
              const d = e.currentTarget.duration;
              if (d > 0) setProgress(e.currentTarget.currentTime / d);
            }}
            onEnded={forward}
            onError={forward}
          />
        ) : (
          <img key={url} src={url} alt="" className="h-full w-full object-contain" draggable={false} />
        )}
      </div>
      {story.link && (
        <div className="p-4">
          <button type="button" className="btn-primary w-full py-3" onClick={() => onLink(story.link as string)}>
            {STORY_MORE}
          </button>
        </div>
      )}
    </motion.div>
  );
}
