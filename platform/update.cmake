# Platform services for the update area: target_sources(platform PRIVATE ...) here.
